import { useTranslation } from "react-i18next";

// Placeholder until the screen lands.
export function SettingsPage() {
  const { t } = useTranslation();
  return <h1 className="m-0 text-xl font-semibold tracking-tight">{t("settings.title")}</h1>;
}

import { useTranslation } from "react-i18next";

// Placeholder until the screen lands.
export function LocalPage() {
  const { t } = useTranslation();
  return <h1 className="m-0 text-xl font-semibold tracking-tight">{t("local.title")}</h1>;
}

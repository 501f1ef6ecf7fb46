import { useTranslation } from "react-i18next";

// Placeholder until the screen lands.
export function LibraryPage() {
  const { t } = useTranslation();
  return <h1 className="m-0 text-xl font-semibold tracking-tight">{t("kelMarket.title")}</h1>;
}

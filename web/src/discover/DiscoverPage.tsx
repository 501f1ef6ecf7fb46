import { useTranslation } from "react-i18next";
import { Button } from "../components/ui/button";

// Placeholder until the screen lands.
export function DiscoverPage() {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col items-start gap-4">
      <h1 className="m-0 text-xl font-semibold tracking-tight">{t("discover.pageTitle")}</h1>
      <Button ripple>{t("repoInput.getFiles")}</Button>
    </div>
  );
}

// The Settings page: one card per group of settings, each in its own file.
import { useTranslation } from "react-i18next";
import { DownloadDirCard } from "./DownloadDirCard";
import { DownloadSettingsCard } from "./DownloadSettingsCard";
import { LanguageCard } from "./LanguageCard";
import { MirrorCard } from "./MirrorCard";
import { ProxyCard } from "./ProxyCard";
import { TokenCard } from "./TokenCard";

export function SettingsPage() {
  const { t } = useTranslation();
  return (
    <div className="flex max-w-[42rem] flex-col gap-6" data-testid="settings-page">
      <h1 className="text-xl font-bold">{t("settings.title")}</h1>
      <LanguageCard />
      <MirrorCard />
      <ProxyCard />
      <DownloadDirCard />
      <DownloadSettingsCard />
      <TokenCard />
    </div>
  );
}

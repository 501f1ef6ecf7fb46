// The settings card of the download folder.
import { useTranslation } from "react-i18next";
import { FolderOpen } from "lucide-react";
import { Button } from "../components/ui/button";
import { Input } from "../components/ui/input";
import { dialog } from "../lib/bridge";
import { failureDetail } from "../lib/errors";
import { useSettingsStore } from "../stores/settingsStore";
import { toast } from "../stores/toastStore";
import { SettingsCard } from "./SettingsCard";

export function DownloadDirCard() {
  const { t } = useTranslation();
  const downloadDir = useSettingsStore((s) => s.downloadDir);
  const setDownloadDir = useSettingsStore((s) => s.setDownloadDir);

  const choose = async () => {
    try {
      const chosen = await dialog.open({ directory: true, multiple: false, title: t("settings.selectDownloadDir"), writable: true });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) return;
      setDownloadDir(path);
      toast({ description: t("settings.downloadDirUpdated") });
    } catch (e) {
      // The reason (a folder that cannot be written, with its path) says what to choose instead:
      // in the user's words where the page knows it, else as the shell wrote it.
      const reason = typeof e === "string" ? e : "";
      toast({
        variant: "destructive",
        description: reason
          ? t("format.labelValue", { label: t("settings.downloadDirFailed"), value: failureDetail(reason, t) })
          : t("settings.downloadDirFailed"),
      });
    }
  };

  return (
    <SettingsCard icon={<FolderOpen />} title={t("settings.downloadDirTitle")} testId="settings-dir">
      <div className="flex gap-2">
        <Input readOnly dir="ltr" value={downloadDir} placeholder={t("settings.downloadDirPlaceholder")} data-testid="download-dir" />
        <Button
          variant="outline"
          size="icon"
          className="shrink-0"
          onClick={() => void choose()}
          data-testid="choose-dir"
          aria-label={t("settings.selectDownloadDir")}
        >
          <FolderOpen />
        </Button>
      </div>
    </SettingsCard>
  );
}

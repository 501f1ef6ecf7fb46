// The settings card of the downloads at once and the retries.
import { useTranslation } from "react-i18next";
import { SlidersHorizontal } from "lucide-react";
import { Slider } from "../components/ui/slider";
import { useSettingsStore } from "../stores/settingsStore";
import { SettingsCard } from "./SettingsCard";

function SliderRow({ text, value, max, set, testId }: { text: string; value: number; max: number; set: (n: number) => void; testId: string }) {
  const { t } = useTranslation();
  return (
    <div className="flex items-center justify-between gap-4" data-testid={testId}>
      <span className="text-sm">{t("format.labelValue", { label: text, value })}</span>
      <Slider className="w-32" min={1} max={max} step={1} value={[value]} onValueChange={(v: number[]) => set(v[0])} />
    </div>
  );
}

export function DownloadSettingsCard() {
  const { t } = useTranslation();
  const s = useSettingsStore();
  return (
    <SettingsCard icon={<SlidersHorizontal />} title={t("settings.downloadSettingsTitle")} testId="settings-download">
      <SliderRow text={t("settings.maxConcurrent")} value={s.maxConcurrentDownloads} max={8} set={s.setMaxConcurrentDownloads} testId="max-concurrent" />
      <SliderRow text={t("settings.maxRetries")} value={s.maxRetries} max={10} set={s.setMaxRetries} testId="max-retries" />
    </SettingsCard>
  );
}

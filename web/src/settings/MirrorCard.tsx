// The settings card of the hub's mirror and its measured latencies.
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Gauge, Globe, Loader2 } from "lucide-react";
import { Button } from "../components/ui/button";
import { FieldError } from "../components/ui/field-error";
import { Hint } from "../components/ui/hint";
import { Input } from "../components/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../components/ui/select";
import { useConfiguredHub } from "../stores/configuredHub";
import { useSettingsStore, type MirrorLatency } from "../stores/settingsStore";
import { SettingsCard } from "./SettingsCard";
import { isolateOwn } from "../lib/bidi";
import { formatMilliseconds } from "../lib/format";
import { CUSTOM_MIRROR, builtInMirrors, fastestLatency, mirrorLabelText } from "./settingsLogic";
import { useMirrorChoice, useSpeedTest } from "./useMirrorSource";

export function MirrorCard() {
  const { t } = useTranslation();
  const { selectValue, fieldText, problem, onSelect, onType } = useMirrorChoice();
  const speedTest = useSpeedTest();
  const hub = useConfiguredHub((s) => s.url);

  return (
    <SettingsCard icon={<Globe />} title={t("settings.mirrorTitle")} testId="settings-mirror">
      <Select value={selectValue} onValueChange={onSelect}>
        <SelectTrigger data-testid="mirror-select">
          <SelectValue placeholder={t("settings.mirrorPlaceholder")} />
        </SelectTrigger>
        <SelectContent>
          {builtInMirrors.map((m) => (
            <SelectItem key={m.value} value={m.value}>
              {mirrorLabelText(m.value, m.label, t, hub)}
            </SelectItem>
          ))}
          <SelectItem value={CUSTOM_MIRROR}>{t("settings.mirrorCustom")}</SelectItem>
        </SelectContent>
      </Select>
      {selectValue === CUSTOM_MIRROR && (
        <div className="flex flex-col gap-1">
          <Input
            value={fieldText}
            onChange={(e) => onType(e.target.value)}
            placeholder={t("settings.mirrorCustomPlaceholder")}
            dir="ltr"
            aria-invalid={problem !== null}
            data-testid="mirror-custom"
          />
          {problem !== null && (
            <FieldError data-testid="mirror-error">
              <Labelled label={t("settings.mirrorCustomPlaceholder")}>
                <bdi dir="ltr">http(s)://host[:port]</bdi>
              </Labelled>
            </FieldError>
          )}
        </div>
      )}
      <div className="flex flex-wrap items-center gap-3">
        <Button variant="outline" size="sm" disabled={speedTest.busy} onClick={() => void speedTest.run()} data-testid="speed-test">
          {speedTest.busy ? <Loader2 className="animate-spin" /> : <Gauge />}
          {t("settings.testSpeed")}
        </Button>
        <Latencies />
      </div>
      <Hint>{t("settings.mirrorHint")}</Hint>
    </SettingsCard>
  );
}

/** The last speed test's results, the fastest source marked. */
function Latencies() {
  const mirrorLatencies = useSettingsStore((s) => s.mirrorLatencies);
  if (mirrorLatencies.length === 0) return null;
  const fastest = fastestLatency(mirrorLatencies);
  return (
    <div className="flex flex-wrap items-center gap-3 text-xs" data-testid="latencies">
      {mirrorLatencies.map((r, i) => (
        <Latency key={`${r.url}-${i}`} result={r} best={r.latency !== null && r.latency === fastest} />
      ))}
    </div>
  );
}

function Latency({ result: r, best }: { result: MirrorLatency; best: boolean }) {
  const { t } = useTranslation();
  const hub = useConfiguredHub((s) => s.url);
  return (
    <span
      className={best ? "font-medium text-green-500" : undefined}
      data-fastest={best ? "true" : "false"}
      data-testid="latency"
      // The source's name in the page's language, then its value isolated: "Custom: 9ms" in
      // English, "مخصص: ٩ مللي ثانية" read from the right in Arabic.
    >
      <Labelled label={mirrorLabelText(r.url, r.label, t, hub)}>
        {r.latency !== null ? <bdi>{formatMilliseconds(r.latency)}</bdi> : <span className="text-[var(--error)]">{t("settings.testFailed")}</span>}
      </Labelled>
    </span>
  );
}

// Stands for the value while the table's text is filled in; a private-use character no
// translation holds.
const VALUE_MARK = "\uE000";

/** A label and a value joined as the language joins them ("Custom: 9ms", "Personnalisé : 9 ms",
 * "自定义：9 毫秒"), the value an element of its own. */
function Labelled({ label, children }: { label: string; children: ReactNode }) {
  const { t } = useTranslation();
  const [before, after = ""] = t("format.labelValue", { label: isolateOwn(label), value: VALUE_MARK }).split(VALUE_MARK);
  return (
    <>
      {before}
      {children}
      {after}
    </>
  );
}

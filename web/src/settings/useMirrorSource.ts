// The mirror card's state: the source chosen in the select, the custom address being typed, and
// the speed test over the sources.
import { useState } from "react";
import { testMirrorSpeed } from "../lib/api";
import { errorText } from "../lib/errors";
import { useMounted } from "../lib/useMounted";
import { useSettingsStore, type MirrorLatency } from "../stores/settingsStore";
import { CUSTOM_MIRROR, checkMirrorAddress, isBuiltInMirror, mirrorSelectValue, speedTestTargets } from "./settingsLogic";

export function useMirrorChoice() {
  const mirrorUrl = useSettingsStore((s) => s.mirrorUrl);
  const setMirrorUrl = useSettingsStore((s) => s.setMirrorUrl);
  // What the custom field holds in this visit (null: not edited yet, the stored address shows).
  const [draft, setDraft] = useState<string | null>(null);
  // "Custom" chosen while a built-in source is stored and nothing has been typed yet.
  const [customChosen, setCustomChosen] = useState(false);

  const selectValue = customChosen ? CUSTOM_MIRROR : mirrorSelectValue(mirrorUrl);
  const fieldText = draft ?? (isBuiltInMirror(mirrorUrl) ? "" : mirrorUrl);
  const problem = draft === null ? null : checkMirrorAddress(draft);

  const onSelect = (v: string) => {
    if (v !== CUSTOM_MIRROR) {
      setCustomChosen(false);
      setMirrorUrl(v);
      return;
    }
    if (draft !== null && draft !== "" && checkMirrorAddress(draft) === null) setMirrorUrl(draft);
    else setCustomChosen(true);
  };

  const onType = (text: string) => {
    setDraft(text);
    // Only a usable address is stored: a half-typed or malformed one stays in the field.
    if (checkMirrorAddress(text) !== null) return;
    setMirrorUrl(text);
    if (isBuiltInMirror(text)) {
      setCustomChosen(false);
      setDraft(null);
    }
  };

  return { selectValue, fieldText, problem, onSelect, onType };
}

/** One round trip to each source; the results are stored with the settings. */
export function useSpeedTest() {
  const setMirrorLatencies = useSettingsStore((s) => s.setMirrorLatencies);
  const [busy, setBusy] = useState(false);
  const mounted = useMounted();

  const run = async () => {
    setBusy(true);
    const targets = speedTestTargets(useSettingsStore.getState().mirrorUrl);
    const results = await Promise.all(
      targets.map((m) =>
        testMirrorSpeed(m.value).then(
          (latency): MirrorLatency => ({ url: m.value, label: m.label, latency }),
          (e): MirrorLatency => ({ url: m.value, label: m.label, latency: null, error: errorText(e, String(e)) }),
        ),
      ),
    );
    setMirrorLatencies(results);
    if (mounted.current) setBusy(false);
  };

  return { busy, run };
}

// The app under the root: the start-up hooks, the direction and the layout.
import { useEffect, useState } from "react";
import { changeLanguage } from "../i18n";
import { useFirstFrameInput } from "./firstFrameTakeOver";
import { effectiveLanguage } from "../i18n/languages";
import { useConfiguredHubAnswer } from "../stores/configuredHub";
import { useSettingStoreFailures } from "../settings/useSettingStoreFailures";
import { useSettingsStore } from "../stores/settingsStore";
import { useDownloadEvents } from "../stores/useDownloadEvents";
import { AppLayout } from "./AppLayout";
import { isWindows10 } from "./isWindows10";
import { RtlProvider } from "./RtlProvider";

export function App() {
  useDownloadEvents();
  useFirstFrameInput();
  useConfiguredHubAnswer();
  useSettingStoreFailures();
  const [isWin10, setIsWin10] = useState(false);
  const language = useSettingsStore((s) => s.language);

  useEffect(() => {
    let gone = false;
    void isWindows10().then((v) => !gone && setIsWin10(v));
    return () => {
      gone = true;
    };
  }, []);

  useEffect(() => {
    changeLanguage(effectiveLanguage(language));
  }, [language]);

  return (
    <RtlProvider>
      <AppLayout isWin10={isWin10} />
    </RtlProvider>
  );
}

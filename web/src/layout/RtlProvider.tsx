import { useEffect, type ReactNode } from "react";
import { effectiveLanguage, isRtlLanguage } from "../i18n/languages";
import { useSettingsStore } from "../stores/settingsStore";

/** Sets the document's direction and language from the language setting. */
export function RtlProvider({ children }: { children: ReactNode }) {
  const language = useSettingsStore((s) => s.language);
  useEffect(() => {
    const code = effectiveLanguage(language);
    const root = document.documentElement;
    root.setAttribute("dir", isRtlLanguage(code) ? "rtl" : "ltr");
    root.setAttribute("lang", code);
  }, [language]);
  return <>{children}</>;
}

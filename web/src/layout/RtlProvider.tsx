// The direction and language of the document and of the Radix parts.
import { useEffect, type ReactNode } from "react";
import { DirectionProvider } from "@radix-ui/react-direction";
import { effectiveLanguage, isRtlLanguage } from "../i18n/languages";
import { useSettingsStore } from "../stores/settingsStore";

/** Sets the document's direction and language from the language setting. The Radix parts
 * (select, menu, slider) take the direction from their provider rather than from the document,
 * so the same direction is handed to them too: their arrows, alignment and keys follow it. */
export function RtlProvider({ children }: { children: ReactNode }) {
  const language = useSettingsStore((s) => s.language);
  const code = effectiveLanguage(language);
  const dir = isRtlLanguage(code) ? "rtl" : "ltr";
  useEffect(() => {
    const root = document.documentElement;
    root.setAttribute("dir", dir);
    root.setAttribute("lang", code);
  }, [dir, code]);
  return <DirectionProvider dir={dir}>{children}</DirectionProvider>;
}

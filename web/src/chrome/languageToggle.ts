// The menu's language toggle: between English and the language of the setting, without
// changing the setting.
import { effectiveLanguage, languageLabel } from "../i18n/languages";

const ENGLISH = "en-US";

/** The toggle's text and the language it switches to, from the shown language and the setting. */
export function languageToggle(current: string, setting: string): { text: string; target: string } {
  if (current === ENGLISH) {
    const target = effectiveLanguage(setting);
    return { text: languageLabel(target) ?? "English", target };
  }
  return { text: "English", target: ENGLISH };
}

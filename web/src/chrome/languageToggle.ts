// The menu's language toggle: between English and the language of the setting, without
// changing the setting.
import { detectSystemLanguage, supportedLanguages } from "../i18n/languages";

export const ENGLISH = "en-US";

export function effectiveLanguage(setting: string, detect: () => string = detectSystemLanguage): string {
  return setting === "system" ? detect() : setting;
}

export function languageToggle(
  current: string,
  setting: string,
  detect: () => string = detectSystemLanguage,
): { text: string; target: string } {
  if (current === ENGLISH) {
    const target = effectiveLanguage(setting, detect);
    const label = supportedLanguages.find((l) => l.code === target)?.label ?? "English";
    return { text: label, target };
  }
  return { text: "English", target: ENGLISH };
}

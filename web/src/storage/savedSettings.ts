// The settings' record in local storage: its key, and the saved language, which the translation
// service reads when it loads, below the settings store and everything that shows texts.
import { readObject } from "./localJson";

export const SETTINGS_KEY = "kelvorn-settings";

/** The saved language setting: a code, or "system" when none is saved. */
export function savedLanguage(): string {
  const language = readObject(SETTINGS_KEY).language;
  return typeof language === "string" ? language : "system";
}

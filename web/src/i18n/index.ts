import i18n from "i18next";
import { initReactI18next } from "react-i18next";
import type { TranslationKey } from "./locales/en-US";

export type { TranslationKey };

const START_LANGUAGE = "zh-CN";
const FALLBACK_LANGUAGE = "en-US";

// Every table under locales/ is part of the page module; a language without one shows en-US.
const modules = import.meta.glob<{ default: Record<string, string> }>("./locales/*.ts", { eager: true });

const resources: Record<string, { translation: Record<string, string> }> = {};
for (const [path, mod] of Object.entries(modules)) {
  const code = path.replace(/^.*\//, "").replace(/\.ts$/, "");
  resources[code] = { translation: mod.default };
}

void i18n.use(initReactI18next).init({
  resources,
  lng: START_LANGUAGE,
  fallbackLng: FALLBACK_LANGUAGE,
  ns: ["translation"],
  defaultNS: "translation",
  keySeparator: false,
  nsSeparator: false,
  // Views render texts as plain text nodes; nothing is ever markup.
  interpolation: { escapeValue: false },
  initAsync: false,
  returnNull: false,
  react: { useSuspense: false },
});

/** Switches the texts to a language; codes without a table show the en-US texts. */
export function changeLanguage(code: string): void {
  if (i18n.language !== code) void i18n.changeLanguage(code);
}

export default i18n;

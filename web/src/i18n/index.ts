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

// Every number put into a text (a count, a page number) is written the language's way: its digits
// and its grouping. Texts passed in are left as they are.
const numberFormats = new Map<string, Intl.NumberFormat>();
const numbersOfTheLanguage = {
  type: "formatter" as const,
  init() {},
  add() {},
  addCached() {},
  format(value: unknown, _format: string | undefined, lng: string | undefined): unknown {
    if (typeof value !== "number" || !Number.isFinite(value)) return value;
    const code = lng ?? FALLBACK_LANGUAGE;
    let nf = numberFormats.get(code);
    if (nf === undefined) {
      try {
        nf = new Intl.NumberFormat(code);
      } catch {
        nf = new Intl.NumberFormat(FALLBACK_LANGUAGE);
      }
      numberFormats.set(code, nf);
    }
    return nf.format(value);
  },
};

void i18n.use(initReactI18next).use(numbersOfTheLanguage).init({
  resources,
  lng: START_LANGUAGE,
  fallbackLng: FALLBACK_LANGUAGE,
  ns: ["translation"],
  defaultNS: "translation",
  keySeparator: false,
  nsSeparator: false,
  // Views render texts as plain text nodes; nothing is ever markup.
  interpolation: { escapeValue: false, alwaysFormat: true },
  initAsync: false,
  returnNull: false,
  react: { useSuspense: false },
});

/** Switches the texts to a language; codes without a table show the en-US texts. */
export function changeLanguage(code: string): void {
  if (i18n.language !== code) void i18n.changeLanguage(code);
}

export default i18n;

// The translation service: the fallback table, the other tables loaded when first shown, numbers in the language's digits.
import i18n, { type BackendModule } from "i18next";
import { initReactI18next } from "react-i18next";
import enUS, { type TranslationKey } from "./locales/en-US";
import { effectiveLanguage } from "./languages";
import { savedLanguage } from "../storage/savedSettings";

export type { TranslationKey };

const FALLBACK_LANGUAGE = "en-US";

type Table = Record<string, string>;

// The fallback's table is part of the page module; every other table is a module of its own,
// loaded when its language is first shown (the start language before the first render). A
// language without a table shows en-US.
const tableModules = import.meta.glob<{ default: Table }>(["./locales/*.ts", "!./locales/en-US.ts"]);
const loaders = new Map<string, () => Promise<Table>>();
for (const [path, load] of Object.entries(tableModules)) loaders.set(path.replace(/^.*\//, "").replace(/\.ts$/, ""), () => load().then((m) => m.default));

/** The languages that have a table of their own. */
export const tableLanguages: readonly string[] = [FALLBACK_LANGUAGE, ...loaders.keys()].sort();

const tables: BackendModule = {
  type: "backend",
  init() {},
  read(language, _namespace, callback) {
    const load = loaders.get(language);
    if (!load) {
      callback(null, {});
      return;
    }
    load().then(
      (table) => callback(null, table),
      (error: unknown) => callback(error instanceof Error ? error.message : String(error), false),
    );
  },
};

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

/** The language the page starts in: the stored setting's, or the system's. */
const startLanguage = effectiveLanguage(savedLanguage());

/** Settles once the start language's texts are there: the first render waits for it. */
export const i18nReady: Promise<void> = new Promise((resolve) => {
  void i18n
    .use(tables)
    .use(initReactI18next)
    .use(numbersOfTheLanguage)
    .init(
      {
        resources: { [FALLBACK_LANGUAGE]: { translation: enUS } },
        partialBundledLanguages: true,
        lng: startLanguage,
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
      },
      () => resolve(),
    );
});

/**
 * Switches the texts to a language once its table is loaded (the texts before stay until
 * then); codes without a table show the en-US texts.
 */
export function changeLanguage(code: string): void {
  if (i18n.language !== code) void i18n.changeLanguage(code);
}

export default i18n;

// The page's languages, their names and directions, and the language a setting stands for.
export interface LanguageEntry {
  code: string;
  label: string;
}

/** The languages of the interface, in the order of the Settings select and of detection. */
export const supportedLanguages: readonly LanguageEntry[] = [
  { code: "zh-CN", label: "简体中文" },
  { code: "en-US", label: "English" },
  { code: "ja-JP", label: "日本語" },
  { code: "ko-KR", label: "한국어" },
  { code: "de-DE", label: "Deutsch" },
  { code: "fr-FR", label: "Français" },
  { code: "es-ES", label: "Español" },
  { code: "ar-SA", label: "العربية" },
  { code: "ru-RU", label: "Русский" },
  { code: "pt-BR", label: "Português (Brasil)" },
  { code: "pt-PT", label: "Português (Portugal)" },
  { code: "it-IT", label: "Italiano" },
  { code: "tr-TR", label: "Türkçe" },
  { code: "vi-VN", label: "Tiếng Việt" },
  { code: "th-TH", label: "ไทย" },
  { code: "id-ID", label: "Bahasa Indonesia" },
  { code: "hi-IN", label: "हिन्दी" },
  { code: "fa-IR", label: "فارسی" },
  { code: "he-IL", label: "עברית" },
  { code: "nl-NL", label: "Nederlands" },
  { code: "pl-PL", label: "Polski" },
  { code: "uk-UA", label: "Українська" },
  { code: "zh-TW", label: "繁體中文 (台灣)" },
  { code: "fi-FI", label: "Suomi" },
  { code: "ckb", label: "سۆرانی" },
  { code: "ur-PK", label: "اردو" },
  { code: "sd-PK", label: "سنڌي" },
  { code: "ps-AF", label: "پښتو" },
  { code: "sw-KE", label: "Kiswahili" },
  { code: "am-ET", label: "አማርኛ" },
  { code: "ta-IN", label: "தமிழ்" },
  { code: "zh-HK", label: "繁體中文 (香港)" },
  { code: "sv-SE", label: "Svenska" },
  { code: "ro-RO", label: "Română" },
  { code: "hu-HU", label: "Magyar" },
  { code: "cs-CZ", label: "Čeština" },
  { code: "bn-BD", label: "বাংলা" },
  { code: "fil-PH", label: "Filipino" },
  { code: "ms-MY", label: "Bahasa Melayu" },
  { code: "el-GR", label: "Ελληνικά" },
  { code: "ha-NG", label: "Hausa" },
  { code: "yo-NG", label: "Yorùbá" },
  { code: "te-IN", label: "తెలుగు" },
  { code: "kk-KZ", label: "Қазақ тілі" },
];

/** Primary language subtags written right to left. */
const rtlLanguages: readonly string[] = ["ar", "fa", "he", "ur", "ckb", "sd", "ps", "yi", "dv"];

const primary = (tag: string) => tag.split("-")[0].toLowerCase();

export function isRtlLanguage(code: string): boolean {
  return rtlLanguages.includes(primary(code));
}

/** The label of a code of the list, or undefined. */
export function languageLabel(code: string): string | undefined {
  return supportedLanguages.find((l) => l.code === code)?.label;
}

/**
 * The list's language for a system language tag: the whole tag first, then the language with
 * its region (scripts and variants left out), then the first entry of the same primary subtag;
 * "en-US" when none fits. Comparing whole subtags keeps Filipino apart from Finnish and zh-TW
 * apart from zh-CN.
 */
export function detectSystemLanguage(systemLanguage: string = typeof navigator !== "undefined" ? navigator.language : ""): string {
  const tag = (systemLanguage ?? "").trim().replace(/_/g, "-").toLowerCase();
  if (!tag) return "en-US";
  const exact = supportedLanguages.find((l) => l.code.toLowerCase() === tag);
  if (exact) return exact.code;
  const parts = tag.split("-");
  const region = parts.slice(1).find((p) => /^([a-z]{2}|\d{3})$/.test(p));
  if (region) {
    const withRegion = `${parts[0]}-${region}`;
    const byRegion = supportedLanguages.find((l) => l.code.toLowerCase() === withRegion);
    if (byRegion) return byRegion.code;
  }
  const byLanguage = supportedLanguages.find((l) => primary(l.code) === parts[0]);
  return byLanguage ? byLanguage.code : "en-US";
}

/** The language the setting asks for: "system" follows the system, any other value as it is. */
export function effectiveLanguage(setting: string): string {
  return setting === "system" ? detectSystemLanguage() : setting;
}

/// <reference types="vite/client" />
import { describe, expect, it } from "vitest";
import enUS from "./locales/en-US";
import { supportedLanguages } from "./languages";
import i18n from "./index";

// Every table file, so that a new one is checked without editing this test.
const modules = import.meta.glob<{ default: Record<string, string> }>("./locales/*.ts", {
  eager: true,
});
const tables = Object.entries(modules).map(([path, mod]) => ({
  code: path.replace(/^.*\//, "").replace(/\.ts$/, ""),
  table: mod.default,
}));
const others = tables.filter((t) => t.code !== "en-US");
const english: Record<string, string> = enUS;

// A counted text has one key per plural form of its language: "<key>_one", "<key>_other", ...
const formOf = (key: string) => /_(zero|one|two|few|many|other)$/.exec(key)?.[1] ?? null;
const baseOf = (key: string) => (formOf(key) === null ? key : key.slice(0, key.lastIndexOf("_")));
const countedKeys = [
  ...new Set(
    Object.keys(english)
      .filter((k) => formOf(k) !== null)
      .map(baseOf),
  ),
].sort();
const plainKeys = Object.keys(english)
  .filter((k) => formOf(k) === null)
  .sort();
const englishKeys = plainKeys;

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();
}

// The script a table's own words must be written in; the rest is Latin.
const scriptOf: Record<string, RegExp> = {
  "zh-CN": /\p{Script=Han}/u,
  "zh-TW": /\p{Script=Han}/u,
  "zh-HK": /\p{Script=Han}/u,
  "ja-JP": /[\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Han}]/u,
  "ko-KR": /\p{Script=Hangul}/u,
  "ar-SA": /\p{Script=Arabic}/u,
  "fa-IR": /\p{Script=Arabic}/u,
  "ur-PK": /\p{Script=Arabic}/u,
  "sd-PK": /\p{Script=Arabic}/u,
  "ps-AF": /\p{Script=Arabic}/u,
  ckb: /\p{Script=Arabic}/u,
  "he-IL": /\p{Script=Hebrew}/u,
  "ru-RU": /\p{Script=Cyrillic}/u,
  "uk-UA": /\p{Script=Cyrillic}/u,
  "kk-KZ": /\p{Script=Cyrillic}/u,
  "el-GR": /\p{Script=Greek}/u,
  "th-TH": /\p{Script=Thai}/u,
  "hi-IN": /\p{Script=Devanagari}/u,
  "bn-BD": /\p{Script=Bengali}/u,
  "ta-IN": /\p{Script=Tamil}/u,
  "te-IN": /\p{Script=Telugu}/u,
  "am-ET": /\p{Script=Ethiopic}/u,
};

// Each table's word (its stem, where the language inflects it) for the token, the repository and
// the Settings page: the texts that name them must not drift to another word.
const terms: Record<string, [token: string, repository: string, settings: string]> = {
  "am-ET": ["ቶክ", "ማከማቻ", "ቅንብሮች"],
  "ar-SA": ["رمز", "مستودع", "الإعدادات"],
  "bn-BD": ["টোকেন", "রিপোজিটরি", "সেটিংস"],
  ckb: ["تۆکن", "کۆگا", "ڕێکخستنەکان"],
  "cs-CZ": ["token", "repozit", "Nastavení"],
  "de-DE": ["Token", "Repository", "Einstellungen"],
  "el-GR": ["διακριτικ", "αποθετ", "Ρυθμίσεις"],
  "en-US": ["token", "repositor", "Settings"],
  "es-ES": ["token", "repositorio", "Ajustes"],
  "fa-IR": ["توکن", "مخزن", "تنظیمات"],
  "fi-FI": ["tunnu", "repositorio", "asetu"],
  "fil-PH": ["token", "repository", "Mga Setting"],
  "fr-FR": ["jeton", "dépôt", "Paramètres"],
  "ha-NG": ["Token", "ma'ajiya", "Saituna"],
  "he-IL": ["אסימון", "מאגר", "הגדרות"],
  "hi-IN": ["टोकन", "रिपॉज़िटरी", "सेटिंग्स"],
  "hu-HU": ["token", "tároló", "Beállítások"],
  "id-ID": ["token", "repositori", "Pengaturan"],
  "it-IT": ["token", "repository", "Impostazioni"],
  "ja-JP": ["トークン", "リポジトリ", "設定"],
  "kk-KZ": ["токен", "репозитори", "баптаулар"],
  "ko-KR": ["토큰", "저장소", "설정"],
  "ms-MY": ["token", "repositori", "Tetapan"],
  "nl-NL": ["token", "repository", "Instellingen"],
  "pl-PL": ["token", "repozytori", "Ustawieni"],
  "ps-AF": ["ټوکن", "زېرمتون", "امستن"],
  "pt-BR": ["token", "repositório", "Configurações"],
  "pt-PT": ["token", "repositório", "Definições"],
  "ro-RO": ["token", "depozit", "Setări"],
  "ru-RU": ["токен", "репозитори", "настро"],
  "sd-PK": ["ٽوڪن", "ريپوزيٽري", "سيٽنگ"],
  "sv-SE": ["token", "lagringsplats", "Inställningar"],
  "sw-KE": ["tokeni", "hazina", "Mipangilio"],
  "ta-IN": ["டோக்கன", "களஞ்சிய", "அமைப்புக"],
  "te-IN": ["టోకెన్", "రిపోజిటరీ", "సెట్టింగ్‌ల"],
  "th-TH": ["โทเค็น", "คลัง", "การตั้งค่า"],
  "tr-TR": ["token", "depo", "Ayarlar"],
  "uk-UA": ["токен", "репозитор", "налаштуван"],
  "ur-PK": ["ٹوکن", "ریپوزٹری", "ترتیبات"],
  "vi-VN": ["token", "kho", "Cài đặt"],
  "yo-NG": ["Tókìnì", "ibi ìpamọ́", "Ètò"],
  "zh-CN": ["Token", "仓库", "设置"],
  "zh-HK": ["權杖", "儲存庫", "設定"],
  "zh-TW": ["權杖", "儲存庫", "設定"],
};

describe("translation tables", () => {
  it("has one table per language of the list and no other", () => {
    expect(tables.map((t) => t.code).sort()).toEqual(supportedLanguages.map((l) => l.code).sort());
    expect(plainKeys.length + countedKeys.length).toBe(271);
    // Texts no screen shows any more are not kept in the tables.
    for (const gone of ["repoInput.fallback", "repoInput.usingFallback", "repoInput.sourceLabels.huggingface"]) expect(plainKeys).not.toContain(gone);
    expect(countedKeys).toEqual([
      "contextMenu.deleteBatch",
      "discover.filesCount",
      "fileTable.files",
      "fileTable.filteredFrom",
      "fileTable.selected",
      "local.selected",
    ]);
  });

  describe.each(tables)("$code", ({ code, table }) => {
    it("holds exactly the English key set, each counted text in the forms of its language", () => {
      const plain = Object.keys(table)
        .filter((k) => formOf(k) === null)
        .sort();
      expect(plain).toEqual(plainKeys);
      const strays = Object.keys(table).filter((k) => formOf(k) !== null && !countedKeys.includes(baseOf(k)));
      expect(strays, `${code}: forms of no counted text`).toEqual([]);
      // Every form the language's plural rules name must be there: a missing one shows English.
      // An older rule set of the same language may name one more (Hebrew's "many"): extra
      // forms are allowed, any of the six.
      const needed = new Intl.PluralRules(code).resolvedOptions().pluralCategories;
      for (const base of countedKeys) for (const form of needed) expect(table[`${base}_${form}`], `${code} ${base}_${form}`).toBeTruthy();
    });

    it("gives each count a text of its own language holding the number", () => {
      i18n.addResourceBundle(code, "translation", table, true, true);
      const t = i18n.getFixedT(code);
      for (const base of countedKeys)
        for (const count of [0, 1, 2, 3, 5, 11, 21, 101, 1000000]) {
          const text = t(base, { count });
          // A table may give 0 a text of its own ("Nenhum selecionado") where its language counts 0 as one.
          const form = count === 0 && table[`${base}_zero`] !== undefined ? "zero" : new Intl.PluralRules(code).select(count);
          expect(text, `${code} ${base} ${count}`).toBe(table[`${base}_${form}`].replace("{{count}}", new Intl.NumberFormat(code).format(count)));
        }
    });

    it("keeps every placeholder, well formed, and no text empty", () => {
      for (const key of englishKeys) {
        const text = table[key] ?? "";
        expect(text.trim(), `${code} ${key} is empty`).not.toBe("");
        expect(placeholders(text), `${code} ${key}`).toEqual(placeholders(english[key]));
        // A mistyped brace ("{{ count}", "{count}}") would show up raw on screen.
        const braces = (text.match(/[{}]/g) ?? []).length;
        expect(braces, `${code} ${key} has stray braces`).toBe(placeholders(text).length * 4);
      }
      for (const key of Object.keys(table).filter((k) => formOf(k) !== null)) {
        const text = table[key];
        const wanted = placeholders(english[`${baseOf(key)}_other`]);
        const got = placeholders(text);
        // "one", "two" and "zero" may say their number in words ("ملفان", "קובץ אחד").
        if (["zero", "one", "two"].includes(formOf(key)!)) expect(wanted, `${code} ${key}`).toEqual(expect.arrayContaining(got));
        else expect(got, `${code} ${key}`).toEqual(wanted);
        expect((text.match(/[{}]/g) ?? []).length, `${code} ${key} has stray braces`).toBe(got.length * 4);
      }
    });

    it("keeps the product's fixed texts", () => {
      expect(table["app.title"]).toBe("Kelvorn Brisel");
      expect(table["dialog.aboutTitle"]).toContain("Kelvorn Brisel");
      // The version comes from the build, never from a table.
      expect(table["dialog.version"]).toContain("{{version}}");
      expect(table["dialog.version"]).not.toMatch(/\d/);
      expect(table["kelMarket.title"]).toContain("KEL");
      expect(table["dialog.copyright"]).toContain("{{year}}");
    });
  });

  describe.each(tables)("$code", ({ code, table }) => {
    it("uses its own words for the token, the repository and Settings wherever it names them", () => {
      const [token, repository, settings] = terms[code];
      const has = (key: string, stem: string) => expect(table[key].toLocaleLowerCase(code), `${code} ${key}`).toContain(stem.toLocaleLowerCase(code));
      for (const key of [
        "discover.privateRepoNoToken",
        "discover.tokenInvalid",
        "repoInput.errorPrivateRepo",
        "repoInput.errorNoAccess",
        "failure.accessDenied",
        "failure.unauthorized",
      ])
        has(key, token);
      for (const key of [
        "discover.filesCardTitle",
        "repoInput.errorPrivateRepo",
        "repoInput.errorNoAccess",
        "repoInput.errorNotFound",
        "failure.accessDenied",
        "failure.notFound",
      ])
        has(key, repository);
      for (const key of [
        "fileTable.downloadDirRequired",
        "repoInput.errorPrivateRepo",
        "repoInput.errorNoAccess",
        "failure.accessDenied",
        "failure.unauthorized",
      ])
        has(key, settings);
    });

    it("joins labels, counts and numbers as its own texts do", () => {
      i18n.addResourceBundle(code, "translation", table, true, true);
      const t = i18n.getFixedT(code);
      // A label and its value: the same colon and spacing as a failure and its detail.
      expect(t("format.labelValue", { label: "L", value: "V" })).toBe(t("failure.withDetail", { label: "L", detail: "V" }));
      // The filtered count: no space before a full-width bracket, one before a narrow one.
      const counts = t("fileTable.filesFiltered", { files: t("fileTable.files", { count: 12 }), filtered: t("fileTable.filteredFrom", { count: 76 }) });
      expect(counts, code).not.toMatch(/\s[（［【]/u);
      expect(counts, code).not.toMatch(/\S\(/u);
      // A label with a count (a section, the download button): the count in the language's
      // digits, in brackets of the same width as the table's own.
      const labelled = t("format.labelCount", { label: "L", number: 3 });
      expect(labelled.startsWith("L"), code).toBe(true);
      expect(labelled).toContain(new Intl.NumberFormat(code).format(3));
      expect(/（/.test(labelled), code).toBe(/（/.test(table["fileTable.filteredFrom_other"]));
      // The size filter names the unit the table writes its sizes in, in the same brackets.
      const unit = table["format.gigabytes"].replace("{{value}}", "").trim();
      expect(table["fileTable.sizeFilter"], code).toContain(unit);
      expect(/（/.test(table["fileTable.sizeFilter"]), code).toBe(/（/.test(table["fileTable.filteredFrom_other"]));
    });

    it("ends a sentence before its cause as its own two-sentence texts do", () => {
      i18n.addResourceBundle(code, "translation", table, true, true);
      const t = i18n.getFixedT(code);
      const joined = t("failure.withCause", { label: "A", detail: "B" });
      expect(joined.startsWith("A") && joined.endsWith("B"), code).toBe(true);
      const stop = joined.slice(1, -1);
      // A colon would make the cause read as the object of the sentence before it.
      expect(stop, code).not.toMatch(/[:：፦]/u);
      expect(table["failure.accessDenied"], code).toContain(stop);
      expect(table["failure.unauthorized"], code).toContain(stop);
    });

    it("separates two values with a mark that cannot be taken for one of its digits", () => {
      i18n.addResourceBundle(code, "translation", table, true, true);
      const t = i18n.getFixedT(code);
      const joined = t("format.separated", { first: "A", second: "B" });
      expect(joined.indexOf("A"), code).toBe(0);
      expect(joined.endsWith("B"), code).toBe(true);
      const mark = joined.slice(1, -1);
      expect(mark.trim(), code).not.toBe("");
      // Eastern Arabic digits write zero as a dot and one as a stroke: beside them no dot,
      // point or bar may stand ("٦٠ · " reads as ٦٠٠).
      if (/[\u0660-\u0669\u06F0-\u06F9]/u.test(new Intl.NumberFormat(code).format(10))) expect(mark, code).not.toMatch(/[.·•∙⋅・。|¦ǀ।٫٬]/u);
      // Texts hold no European digit where the language writes its own; names with digits
      // ("SHA-256") and what the user types (an address, a port) stay as they are typed.
      const typed = /\{\{\w+\}\}|[A-Za-z_][\w.-]*\d[\w.-]*|\d+(?:\.\d+){3}|\d+–\d+/g;
      if (new Intl.NumberFormat(code).format(0) !== "0")
        for (const [key, text] of Object.entries(table)) expect(text.replace(typed, ""), `${code} ${key}`).not.toMatch(/[0-9]/);
    });
  });

  it("fr-FR: keeps a narrow no-break space before ; : ! ? and inside « »", () => {
    const fr = tables.find((t) => t.code === "fr-FR")!.table;
    // Addresses and formats ("http(s)://host[:port]", "127.0.0.1:8080") are typed, not prose.
    const typed = /[a-z()]+:\/\/\S*|\S*\[:\w+\]\S*|\d:\d/g;
    const wrong = Object.entries(fr).flatMap(([key, text]) => {
      const prose = text.replace(typed, "");
      const bad = [...prose.matchAll(/(?<!\u202f)[;:!?»]|«(?!\u202f)/gu)];
      return bad.length ? [`${key}: ${text}`] : [];
    });
    expect(wrong).toEqual([]);
  });

  describe.each(others)("$code", ({ table }) => {
    it("is a translation, not a copy of English", () => {
      // Product names, host names, sample values and a few technical words stay the same.
      const same = englishKeys.filter((k) => table[k] === english[k]);
      expect(same.length / englishKeys.length, same.join(", ")).toBeLessThanOrEqual(0.15);
    });
  });

  describe.each(others.filter((t) => t.code in scriptOf))("$code", ({ code, table }) => {
    it("is written in its own script", () => {
      const script = scriptOf[code];
      const translated = englishKeys.filter((k) => table[k] !== english[k]);
      const inScript = translated.filter((k) => script.test(table[k]));
      expect(inScript.length / translated.length).toBeGreaterThanOrEqual(0.9);
    });
  });
});

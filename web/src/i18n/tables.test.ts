/// <reference types="vite/client" />
import { describe, expect, it } from "vitest";
import enUS from "./locales/en-US";
import { supportedLanguages } from "./languages";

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
const englishKeys = Object.keys(english).sort();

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

describe("translation tables", () => {
  it("has one table per language of the list and no other", () => {
    expect(tables.map((t) => t.code).sort()).toEqual(supportedLanguages.map((l) => l.code).sort());
    expect(englishKeys).toHaveLength(219);
  });

  describe.each(tables)("$code", ({ code, table }) => {
    it("holds exactly the English key set", () => {
      expect(Object.keys(table).sort()).toEqual(englishKeys);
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
    });

    it("keeps the product's fixed texts", () => {
      expect(table["app.title"]).toBe("Kelvorn Brisel");
      expect(table["dialog.aboutTitle"]).toContain("Kelvorn Brisel");
      expect(table["dialog.version"]).toContain("0.1.0");
      expect(table["kelMarket.title"]).toContain("KEL");
      expect(table["dialog.copyright"]).toContain("{{year}}");
    });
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

import { describe, expect, it } from "vitest";
import { detectSystemLanguage, isRtlLanguage, supportedLanguages } from "./languages";

describe("languages", () => {
  it("lists 44 distinct codes, zh-CN first and en-US second", () => {
    expect(supportedLanguages).toHaveLength(44);
    expect(new Set(supportedLanguages.map((l) => l.code)).size).toBe(44);
    expect(supportedLanguages.slice(0, 2).map((l) => l.code)).toEqual(["zh-CN", "en-US"]);
  });

  it.each([
    // The whole tag wins over a two-letter match.
    ["zh-TW", "zh-TW"],
    ["zh-hk", "zh-HK"],
    ["pt-PT", "pt-PT"],
    ["fil-PH", "fil-PH"],
    ["fil", "fil-PH"],
    ["zh-Hant-TW", "zh-TW"],
    ["zh_TW", "zh-TW"],
    // Otherwise the first entry of the same primary subtag.
    ["de-AT", "de-DE"],
    ["en-GB", "en-US"],
    ["es-419", "es-ES"],
    ["fr-CA", "fr-FR"],
    ["zh", "zh-CN"],
    ["zh-SG", "zh-CN"],
    ["pt", "pt-BR"],
    ["fi", "fi-FI"],
    ["ckb-IQ", "ckb"],
    ["AR", "ar-SA"],
    // No entry of that language.
    ["nb-NO", "en-US"],
    ["yi", "en-US"],
    ["", "en-US"],
  ])("system language %j gives %s", (system, code) => {
    expect(detectSystemLanguage(system)).toBe(code);
  });

  it.each([
    ["ar-SA", true],
    ["fa-IR", true],
    ["he-IL", true],
    ["ckb", true],
    ["ur-PK", true],
    ["sd-PK", true],
    ["ps-AF", true],
    ["yi", true],
    ["dv", true],
    ["AR-sa", true],
    ["arn-CL", false],
    ["en-US", false],
    ["zh-CN", false],
  ])("%s right to left: %s", (code, rtl) => {
    expect(isRtlLanguage(code)).toBe(rtl);
  });
});

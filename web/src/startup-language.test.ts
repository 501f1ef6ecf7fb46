// The start-up script's module preload: the table it asks for must be that of the language the
// page itself starts in (the settings store's value through effectiveLanguage), or none.
import { readFileSync } from "node:fs";
import { afterEach, describe, expect, it, vi } from "vitest";
import { effectiveLanguage, supportedLanguages } from "./i18n/languages";
import { withStartTables } from "./i18n/startTables";
vi.mock("./lib/bridge", () => import("./test/fakeBridge"));

const html = readFileSync(`${__dirname}/../index.html`, "utf8");
const scriptOf = (page: string) => page.match(/<script>([\s\S]*?)<\/script>/)![1];

// Every code with a file, en-US too, so that the preload names the script's pick.
const everyCode = new Map(supportedLanguages.map((l) => [l.code, `/t/${l.code}.js`]));

function preloads(script: string, language: string, stored: string | null | Error) {
  const links: { rel: string; href: string }[] = [];
  const document = {
    documentElement: { setAttribute() {} },
    createElement: () => ({ rel: "", href: "" }),
    head: { appendChild: (e: { rel: string; href: string }) => links.push(e) },
  };
  const localStorage = {
    getItem: () => {
      if (stored instanceof Error) throw stored;
      return stored;
    },
  };
  new Function("navigator", "document", "localStorage", script)({ language }, document, localStorage);
  return links;
}

async function pageLanguage(language: string, stored: string | null): Promise<unknown> {
  localStorage.clear();
  if (stored !== null) localStorage.setItem("kelvorn-settings", stored);
  vi.spyOn(navigator, "language", "get").mockReturnValue(language);
  vi.resetModules();
  const { useSettingsStore } = await import("./stores/settingsStore");
  return effectiveLanguage(useSettingsStore.getState().language);
}

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe("the start-up script's table", () => {
  it.each([
    // nothing stored: the system's language
    ["de-DE", null, "de-DE"],
    ["de-AT", null, "de-DE"],
    ["de_CH", null, "de-DE"],
    [" FR-ca ", null, "fr-FR"],
    ["pt-BR", null, "pt-BR"],
    ["pt", null, "pt-BR"],
    ["pt-PT", null, "pt-PT"],
    ["zh-TW", null, "zh-TW"],
    ["zh-HK", null, "zh-HK"],
    ["zh-Hant-TW", null, "zh-TW"],
    ["zh-MO", null, "zh-CN"],
    ["ar-EG", null, "ar-SA"],
    ["fi", null, "fi-FI"],
    ["fil-PH", null, "fil-PH"],
    ["en-GB", null, "en-US"],
    ["xx-YY", null, "en-US"],
    ["", null, "en-US"],
    // a stored setting
    ["ja-JP", '{"language":"system"}', "ja-JP"],
    ["de-DE", '{"language":"fr-FR"}', "fr-FR"],
    ["de-DE", '{"language":"en-US"}', "en-US"],
    ["de-AT", '{"theme":"dark"}', "de-DE"],
    ["de-DE", '{"language":"xx-YY"}', "xx-YY"],
    ["de-DE", '{"language":"constructor"}', "constructor"],
    ["de-DE", '{"language":null}', null],
    ["fr-FR", '["de-DE"]', "fr-FR"],
    ["de-DE", "not json", "de-DE"],
    ["ko-KR", "", "ko-KR"],
  ])("system %j, stored %j: %j", async (language, stored, expected) => {
    const chosen = await pageLanguage(language, stored);
    expect(chosen).toBe(expected);
    const path = typeof chosen === "string" ? everyCode.get(chosen) : undefined;
    expect(preloads(scriptOf(withStartTables(html, everyCode)), language, stored)).toEqual(path ? [{ rel: "modulepreload", href: path }] : []);
  });

  it("asks for none in en-US, and for the system's when the storage cannot be read", () => {
    const script = scriptOf(withStartTables(html, new Map([["de-DE", "/assets/de-DE-x1.js"]])));
    expect(preloads(script, "en-US", null)).toEqual([]);
    expect(preloads(script, "fr-FR", '{"language":"de-DE"}')).toEqual([{ rel: "modulepreload", href: "/assets/de-DE-x1.js" }]);
    expect(preloads(script, "de-AT", new Error("SecurityError"))).toEqual([{ rel: "modulepreload", href: "/assets/de-DE-x1.js" }]);
    expect(preloads(script, "fr-FR", null)).toEqual([]);
  });
});

// The entry page's first frame: built from the components as the page build does it, shown by
// the entry page's own script in a language, then set beside React's own render of the same
// state and taken over by React.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { act, StrictMode } from "react";
import { createRoot, hydrateRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../lib/bridge", () => import("../test/fakeBridge"));
import { fake } from "../test/fakeBridge";
import i18n from "../i18n";
import arSA from "../i18n/locales/ar-SA";
import deDE from "../i18n/locales/de-DE";
import enUS from "../i18n/locales/en-US";
import { AppRoot } from "../layout/AppRoot";
import { HUB_BASE_URL, PUBLIC_MIRROR_URL } from "../lib/hub";
import { SETTINGS_KEY } from "../storage/savedSettings";
import { useSettingsStore } from "../stores/settingsStore";
import { useUiStore } from "../stores/uiStore";
import { firstTexts, frameKeys, withFirstFrame, type FirstTexts } from "./build";
import { renderFirstFrame } from "./render";
import { takeOverFirstFrame } from "../layout/firstFrameTakeOver";

const entryPage = readFileSync(join(import.meta.dirname, "../../index.html"), "utf8");
const tables = new Map<string, Record<string, string>>([
  ["en-US", enUS],
  ["de-DE", deDE],
  ["ar-SA", arSA],
]);

let frame = "";
let texts: FirstTexts;
beforeAll(async () => {
  frame = await renderFirstFrame();
  texts = firstTexts(frameKeys(frame), HUB_BASE_URL, tables);
});

/** Puts the entry page's body into the document and runs its script, as the engine would. */
function showFirstFrame(startLanguage: string, table: FirstTexts = texts) {
  const page = withFirstFrame(entryPage, frame, table);
  const body = page.slice(page.indexOf("<body>") + 6, page.indexOf("</body>"));
  const script = body.match(/<script>([\s\S]*?)<\/script>/)![1];
  document.documentElement.setAttribute("data-start-language", startLanguage);
  document.body.innerHTML = body.replace(/<script>[\s\S]*?<\/script>/, "");
  new Function(script)();
  return document.getElementById("root")!;
}

/** An element tree as text, attributes sorted and comments left out: what the engine draws from. */
function shape(node: Node): string {
  if (node.nodeType === Node.TEXT_NODE) return JSON.stringify(node.nodeValue);
  if (node.nodeType !== Node.ELEMENT_NODE) return "";
  const el = node as Element;
  const attrs = [...el.attributes]
    .map((a) => `${a.name}=${JSON.stringify(a.name === "style" ? a.value.replace(/\s+/g, "").replace(/;$/, "") : a.value)}`)
    .sort();
  // Adjacent texts are one text to the engine.
  const kids = [...el.childNodes].map(shape).filter(Boolean).join(",").replace(/","/g, "");
  return `<${el.localName} ${attrs.join(" ")}>[${kids}]`;
}

/** React's own first render of the page in `language`, in a root of its own. */
async function reactsRender(language: string): Promise<string> {
  useSettingsStore.setState({ language });
  await act(async () => {
    await i18n.changeLanguage(language);
  });
  const host = document.createElement("div");
  const root = createRoot(host);
  // Only the first commit: effects after it (a maximised window, the table's fonts) come later.
  act(() => root.render(<AppRoot />));
  const out = shape(host);
  act(() => root.unmount());
  return out;
}

// The page's roots are driven here without the testing library, which would switch this on.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// A Linux web view: the window keeps its plain layout after the first frame too.
Object.defineProperty(navigator, "userAgentData", {
  configurable: true,
  value: { getHighEntropyValues: async () => ({ platform: "Linux" }) },
});

const roots: Root[] = [];
beforeEach(() => {
  fake.reset();
  localStorage.clear();
  useUiStore.setState({ currentPage: "discover" });
  useSettingsStore.setState({ language: "system", proxyEnabled: false, mirrorUrl: HUB_BASE_URL });
});
afterEach(() => {
  for (const r of roots.splice(0)) act(() => r.unmount());
  document.body.innerHTML = "";
});

describe("the first frame", { timeout: 20000 }, () => {
  it.each(["en-US", "de-DE", "ar-SA"])("in %s is React's own first render, text for text", async (language) => {
    const shown = shape(showFirstFrame(language)).replace(/^<div [^>]*>/, "<div >");
    expect(shown).toBe(await reactsRender(language));
    expect(shown).not.toContain("\uE000");
  });

  it("shows a language without a table of its own, or a text a table lacks, in en-US", () => {
    const partial = { ...texts, tables: { ...texts.tables, "de-DE": { "sidebar.discover": "Entdecken" } } };
    const root = showFirstFrame("de-DE", partial);
    expect([...root.querySelectorAll('[data-testid="sidebar-label"]')].map((e) => e.textContent)).toEqual([
      "Entdecken",
      enUS["sidebar.downloads"],
      enUS["sidebar.local"],
      enUS["sidebar.settings"],
      enUS["kelMarket.title"],
    ]);
    expect(showFirstFrame("xx-YY").querySelector('[data-testid="page-title"]')!.textContent).toBe(enUS["discover.pageTitle"]);
  });

  // The start-up script set the system's direction; the frame is drawn in its own language's, as
  // the root then keeps it (a stored language unlike the system's is never shown mirrored).
  it.each([
    ["ar-SA", "ltr", "rtl", "ar-SA"],
    ["de-DE", "rtl", "ltr", "de-DE"],
    ["xx-YY", "rtl", "ltr", "en-US"],
  ])("in %s, with the system's direction %s, sets the document's to %s and its language", (start, systemDir, dir, lang) => {
    document.documentElement.setAttribute("dir", systemDir);
    showFirstFrame(start);
    expect([document.documentElement.getAttribute("dir"), document.documentElement.getAttribute("lang")]).toEqual([dir, lang]);
  });

  it("puts a table's text in as text, never as markup", () => {
    const hostile = '<img src=x onerror="alert(1)">&amp;';
    const table = { ...texts, tables: { ...texts.tables, "de-DE": { "sidebar.discover": hostile, "titlebar.menu": `"${hostile}` } } };
    const root = showFirstFrame("de-DE", table);
    expect(root.querySelector("img[onerror]")).toBeNull();
    expect(root.querySelector('[data-page="discover"] [data-testid="sidebar-label"]')!.textContent).toBe(hostile);
    expect(root.querySelector('[data-testid="menu-button"]')!.getAttribute("title")).toBe(`"${hostile}`);
  });

  // The frame is drawn with the default source line; other stored sources leave the first frame to React.
  it.each([
    ["nothing stored", null, true],
    ["the hub itself", { mirrorUrl: HUB_BASE_URL, language: "de-DE" }, true],
    ["no address", { mirrorUrl: "" }, true],
    ["a proxy switched off", { proxyEnabled: false }, true],
    ["a mirror", { mirrorUrl: PUBLIC_MIRROR_URL }, false],
    ["a proxy", { proxyEnabled: true }, false],
    ["unreadable settings", "{", true],
  ])("with %s stored", async (_, stored, shown) => {
    if (stored !== null) localStorage.setItem(SETTINGS_KEY, typeof stored === "string" ? stored : JSON.stringify(stored));
    const root = showFirstFrame("en-US");
    expect(root.hasChildNodes()).toBe(shown);
    if (shown && stored !== null && typeof stored !== "string") {
      useSettingsStore.setState(stored);
      expect(shape(root).replace(/^<div [^>]*>/, "<div >")).toBe(await reactsRender("en-US"));
    }
  });

  it("is taken over by React as it stands, and text typed into it before that counts", async () => {
    useSettingsStore.setState({ language: "en-US" });
    const root = showFirstFrame("en-US");
    const field = root.querySelector('[data-testid="repo-field"]') as HTMLInputElement;
    field.value = "owner/repo";
    expect(takeOverFirstFrame(root)).toBe(true);
    await act(async () => {
      roots.push(hydrateRoot(root, <AppRoot />));
    });
    await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(root.querySelector('[data-testid="repo-field"]')).toBe(field);
    expect(field.value).toBe("owner/repo");
    expect((root.querySelector('[data-testid="get-files"]') as HTMLButtonElement).disabled).toBe(false);
  });

  it("is taken over by React as it stands, and a sidebar entry pressed before that is then shown", async () => {
    useSettingsStore.setState({ language: "de-DE" });
    await act(async () => {
      await i18n.changeLanguage("de-DE");
    });
    const root = showFirstFrame("de-DE");
    const sidebar = root.querySelector('[data-testid="sidebar"]')!;
    (root.querySelector('[data-page="settings"]') as HTMLButtonElement).click();
    expect(takeOverFirstFrame(root)).toBe(true);
    const errors: unknown[] = [];
    await act(async () => {
      roots.push(
        hydrateRoot(
          root,
          <StrictMode>
            <AppRoot />
          </StrictMode>,
          { onRecoverableError: (e) => errors.push(e) },
        ),
      );
    });
    expect(errors).toEqual([]);
    expect(root.querySelector('[data-testid="sidebar"]')).toBe(sidebar);
    expect(useUiStore.getState().currentPage).toBe("settings");
    expect(root.hasAttribute("data-first-frame") || root.hasAttribute("data-first-pick")).toBe(false);
    // A press after the take-over is React's, not noted again.
    (root.querySelector('[data-page="downloads"]') as HTMLButtonElement).click();
    expect(root.hasAttribute("data-first-pick")).toBe(false);
  });
});

describe("the first frame's texts", () => {
  it("keep per language only what differs from en-US, and refuse a text that takes values", () => {
    const t = firstTexts(
      ["a", "b"],
      "https://hub",
      new Map<string, Record<string, string>>([
        ["en-US", { a: "A", b: "B", c: "{{n}} files" }],
        ["de-DE", { a: "A", b: "Bee" }],
        ["fr-FR", {}],
      ]),
    );
    expect(t).toEqual({ hub: "https://hub", tables: { "en-US": { a: "A", b: "B" }, "de-DE": { b: "Bee" }, "fr-FR": {} }, rtl: [] });
    expect(() => firstTexts(["c"], "", new Map([["en-US", { c: "{{n}} files" }]]))).toThrow(/takes values/);
    expect(frameKeys('<b>\uE000x.y\uE000</b><i title="\uE000z\uE000">\uE000x.y\uE000</i>')).toEqual(["x.y", "z"]);
  });

  it("cannot end the entry page's script", () => {
    const page = withFirstFrame(entryPage, "", { hub: "", tables: { "en-US": { k: "</script><script>alert(1)" } }, rtl: [] });
    expect(page.match(/<\/script>/g)!.length).toBe(entryPage.match(/<\/script>/g)!.length);
  });
});

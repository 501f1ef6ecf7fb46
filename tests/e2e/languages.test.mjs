// Every language of the list chosen on the Settings page of the real program: the page shows its
// texts at once, and the document carries its `lang` and text direction. One program start.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { App, Desktop, OUT_DIR, waitFor } from "./lib/harness.mjs";

const I18N = resolve(import.meta.dirname, "../../web/src/i18n");
const languages = [...readFileSync(join(I18N, "languages.ts"), "utf8").matchAll(/\{ code: "([^"]+)", label: "([^"]+)" \}/g)].map(
  ([, code, label]) => ({ code, label }),
);
const RTL = ["ar", "fa", "he", "ur", "ckb", "sd", "ps"];
function text(code, key) {
  const src = readFileSync(join(I18N, "locales", `${code}.ts`), "utf8");
  const m = src.match(new RegExp(`^  "${key.replace(/\./g, "\\.")}": ("(?:[^"\\\\]|\\\\.)*"),?$`, "m"));
  return JSON.parse(m[1]);
}

describe("languages", { timeout: 300000 }, () => {
  let desktop, app, page;
  const box = (sel) =>
    page.evaluate(`(async () => { const e = ${sel}; if (!e) return null;
      e.scrollIntoView({ block: "center" });
      const at = () => { const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2, w: r.width }; };
      const a = at();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const b = at();
      // Still opening or scrolling: press once it has come to rest.
      if (a.x !== b.x || a.y !== b.y || a.w !== b.w) return null;
      const hit = document.elementFromPoint(b.x, b.y);
      return hit && (hit === e || e.contains(hit)) ? b : null; })()`);
  async function press(sel) {
    const p = await waitFor(`${sel} on screen`, () => box(sel), { timeout: 10000 });
    for (const type of ["mouseMoved", "mousePressed", "mouseReleased"])
      await page.send("Input.dispatchMouseEvent", { type, x: p.x, y: p.y, button: "left", clickCount: 1 });
  }
  const q = (css) => `document.querySelector(${JSON.stringify(css)})`;

  before(async () => {
    desktop = await Desktop.start();
    app = await App.start(desktop, { env: { LANG: "en_US.UTF-8", LC_ALL: undefined, LANGUAGE: undefined } });
    page = await app.page();
    await press(q('[data-testid="sidebar"] button[data-page="settings"]'));
    await waitFor("the language select", () => page.evaluate(`!!${q('[data-testid="language-select"]')}`));
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    app?.cleanup();
  });

  test("the list has its 44 languages", () => {
    assert.equal(languages.length, 44);
  });

  test("each language, chosen in the select, shows its texts with its lang and direction", async () => {
    mkdirSync(OUT_DIR, { recursive: true });
    for (const { code, label } of languages) {
      const option = `[...document.querySelectorAll('[role="option"]')].find((o) => o.textContent.trim() === ${JSON.stringify(label)})`;
      await waitFor(`the list closed`, () => page.evaluate(`!document.querySelector('[role="listbox"]')`));
      await press(q('[data-testid="language-select"]'));
      await press(option);
      const want = { lang: code, dir: RTL.includes(code.split("-")[0]) ? "rtl" : "ltr", sidebar: text(code, "sidebar.settings"), hint: true };
      const seen = await waitFor(`the page in ${code}`, async () => {
        const s = await page.evaluate(`({
          lang: document.documentElement.lang, dir: document.documentElement.dir,
          sidebar: ${q('[data-testid="sidebar"] button[data-page="settings"]')}.innerText.trim(),
          hint: document.querySelector('[data-testid="page"]').innerText.includes(${JSON.stringify(text(code, "settings.langHint"))}),
          open: !!document.querySelector('[role="listbox"]') })`);
        return s.lang === want.lang && s.sidebar === want.sidebar && s.hint && !s.open ? s : null;
      }, { timeout: 10000 }).catch(() => null);
      assert.deepEqual(seen && { lang: seen.lang, dir: seen.dir, sidebar: seen.sidebar, hint: seen.hint }, want, code);
      if (["ar-SA", "he-IL", "ja-JP", "am-ET"].includes(code)) {
        const shot = await page.send("Page.captureScreenshot", { format: "png" });
        writeFileSync(join(OUT_DIR, `languages-${code}.png`), Buffer.from(shot.data, "base64"));
      }
    }
  });
});

// The page's texts as native speakers read them, in the real program against the fake hub:
// counted texts in the plural forms of the language, failures of the native side in the user's
// language without their Chinese class prefix (a gated file's 403 as "access refused"), sizes
// and speeds in the language's numbers and units, the reviewed wordings in place, and no
// English text left on the screens and dialogs of five languages.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { App, Desktop, OUT_DIR, run, startHub, waitFor } from "./lib/harness.mjs";

const I18N = resolve(import.meta.dirname, "../../web/src/i18n");
const languages = [...readFileSync(join(I18N, "languages.ts"), "utf8").matchAll(/\{ code: "([^"]+)", label: "([^"]+)" \}/g)].map(
  ([, code, label]) => ({ code, label }),
);
/** A table as key -> text (the tables are flat maps written one key a line). */
function table(code) {
  const src = readFileSync(join(I18N, "locales", `${code}.ts`), "utf8");
  return Object.fromEntries([...src.matchAll(/^ {2}("[^"]+"): ("(?:[^"\\]|\\.)*"),$/gm)].map(([, k, v]) => [JSON.parse(k), JSON.parse(v)]));
}
const english = table("en-US");

const KiB = 1024;
const MiB = 1024 * KiB;
const listing = (n, prefix = "m") =>
  Array.from({ length: n }, (_, i) => ({ type: "file", path: `${prefix}-${String(i).padStart(2, "0")}-Q4_K_M.gguf`, size: 16 * KiB + i }));
const GATED = "owner/gated";
const BROKEN = "owner/broken";
const SLOW = "owner/slow";
const DUP = "owner/dup";
const PRIVATE = "owner/private";
const LOCAL_FILE = "local-Q4_K_M.gguf";
const HAN = /\p{Script=Han}/u;
const NATIVE_PREFIX = /网络错误|IO 错误|验证错误|仓库未找到|请求被限速|下载失败|任务未找到|校验和不匹配|文件已存在/;

// Run in the page: the texts it shows (text nodes, and the labels, titles and placeholders that
// a screen reader or a tooltip shows) that are English table texts where the language has its
// own, or English words the page once wrote without a table.
const ENGLISH_LEFT = (own) => `(() => {
  const english = new Set(${JSON.stringify(Object.entries(english).filter(([k, v]) => !/[{]/.test(v) && own[k] !== v && !/^(?:app\.|repoInput\.sourceLabels\.)/.test(k)).map(([, v]) => v))});
  const loose = /\\b(?:Close|select page|Official|Custom|Primary failed|ETA)\\b|\\d (?:files?|selected)\\b/;
  const found = new Set();
  const look = (t) => { t = (t ?? "").trim(); if (t && (english.has(t) || loose.test(t))) found.add(t); };
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) if (!n.parentElement?.closest("style,script")) look(n.data);
  for (const el of document.querySelectorAll("[aria-label],[title],[placeholder]"))
    for (const a of ["aria-label", "title", "placeholder"]) look(el.getAttribute(a));
  return [...found];
})()`;

// Run in the page: the words of the element's text that a line break cuts in two (a file name,
// which may be longer than a line, is left out).
const CUT_WORDS = (css) => `(() => {
  const cut = [];
  const el = document.querySelector(${JSON.stringify(css)});
  const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode())
    for (const m of n.data.matchAll(/\\S+/g)) {
      if (/[./]/.test(m[0])) continue;
      const r = document.createRange();
      r.setStart(n, m.index);
      r.setEnd(n, m.index + m[0].length);
      const lines = new Set([...r.getClientRects()].filter((b) => b.width > 0).map((b) => Math.round(b.top)));
      if (lines.size > 1) cut.push(m[0]);
    }
  return cut;
})()`;

describe("texts in the page's language", { timeout: 900000 }, () => {
  let desktop, app, page, hub, models;
  const q = (css) => `document.querySelector(${JSON.stringify(css)})`;
  const has = (css) => page.evaluate(`!!${q(css)}`);
  const textOf = (css) => page.evaluate(`${q(css)}?.textContent ?? null`);
  const press = (expr, button = "left") => page.press(expr, { button });
  const nav = (id) => q(`[data-testid="sidebar"] button[data-page="${id}"]`);
  async function escape() {
    for (const type of ["keyDown", "keyUp"]) await page.send("Input.dispatchKeyEvent", { type, key: "Escape", code: "Escape", windowsVirtualKeyCode: 27 });
  }
  async function shot(name) {
    await sleep(350); // the page's entry animation
    const s = await page.send("Page.captureScreenshot", { format: "png" });
    writeFileSync(join(OUT_DIR, `translations-${name}.png`), Buffer.from(s.data, "base64"));
  }
  async function show(id, ready) {
    await press(nav(id));
    await waitFor(`the page ${id}`, () => page.evaluate(`document.querySelector('[data-testid="page"]')?.dataset.page === ${JSON.stringify(id)} && !!${q(ready)}`));
  }
  // On a loaded machine a press can miss its option (the list still settling under the
  // pointer takes a neighbour, or nothing): a language not taken is chosen again.
  async function choose(code) {
    const label = languages.find((l) => l.code === code).label;
    await show("settings", '[data-testid="language-select"]');
    for (let attempt = 0; ; attempt++) {
      await waitFor("the list closed", () => page.evaluate(`!document.querySelector('[role="listbox"]')`));
      await press(q('[data-testid="language-select"]'));
      await press(`[...document.querySelectorAll('[role="option"]')].find((o) => o.textContent.trim() === ${JSON.stringify(label)})`);
      try {
        return await waitFor(`the page in ${code}`, () => page.evaluate(`document.documentElement.lang === ${JSON.stringify(code)} && !document.querySelector('[role="listbox"]')`),
          { timeout: attempt < 2 ? 5000 : 20000 });
      } catch (e) {
        if (attempt >= 2) throw e;
        if (await has('[role="listbox"]')) await escape();
      }
    }
  }
  async function list(repo, rows) {
    await show("discover", '[data-testid="repo-field"]');
    await page.evaluate(`(() => { const f = ${q('[data-testid="repo-field"]')}; f.focus(); f.select(); })()`);
    await page.send("Input.insertText", { text: repo });
    await press(q('[data-testid="get-files"]'));
    await waitFor(`the listing of ${repo}`, async () => (await textOf('[data-testid="repo-line"]'))?.includes(repo) && page.evaluate(`document.querySelectorAll("tbody tr").length === ${rows}`));
  }
  const card = (name) => `[...document.querySelectorAll('[data-testid="download-card"]')].find((c) => c.querySelector('[data-testid="card-filename"]')?.textContent === ${JSON.stringify(name)})`;
  const cardText = (name, id) => page.evaluate(`${card(name)}?.querySelector('[data-testid="${id}"]')?.textContent ?? null`);

  before(async () => {
    mkdirSync(OUT_DIR, { recursive: true });
    hub = await startHub();
    await hub.set({
      repos: {
        "owner/one": { entries: listing(1) },
        "owner/three": { entries: listing(3) },
        "owner/five": { entries: listing(5) },
        "owner/many": { entries: listing(76) },
        [DUP]: { entries: [{ type: "file", path: LOCAL_FILE, size: 2 * KiB }] },
        // Refused to everyone, with a token or without.
        [PRIVATE]: { status: 403 },
      },
      files: {
        [`${GATED}/model-Q4_K_M.gguf`]: { size: 4 * MiB },
        [`${BROKEN}/broken-Q4_K_M.gguf`]: { size: 1 * MiB },
        // Running while the sizes are looked at: 24 MiB at 40 KiB/s (speeds in KiB/s and
        // minutes left), held short of its end (below) however long the test takes.
        [`${SLOW}/big-Q8_0.gguf`]: { size: 24 * MiB, rate: 40 * KiB },
      },
      // A gated repository: the hub refuses its files to anyone without access.
      // A server that fails the file with 500, whatever is asked.
      faults: [
        { kind: "status", code: 403, file: `${GATED}/model-Q4_K_M.gguf` },
        { kind: "status", code: 500, file: `${BROKEN}/broken-Q4_K_M.gguf` },
      ],
    });
    await hub.hold(`${SLOW}/big-Q8_0.gguf`, 23 * MiB);
    desktop = await Desktop.start();
    const env = { HF_ENDPOINT: hub.url, LANG: "en_US.UTF-8", LC_ALL: undefined, LANGUAGE: undefined };
    // The saved settings are read at start: a first start stores them, the second runs the test.
    const setup = await App.start(desktop, { env });
    models = join(setup.home, "models");
    mkdirSync(models, { recursive: true });
    writeFileSync(join(models, LOCAL_FILE), Buffer.alloc(1536 * KiB, 7));
    const first = await setup.page();
    await first.evaluate(`localStorage.setItem("kelvorn-settings", ${JSON.stringify(JSON.stringify({ language: "ru-RU", downloadDir: models, mirrorUrl: hub.url }))}); true`);
    await first.send("Runtime.evaluate", { expression: `window.__BRISEL_BRIDGE__.invoke("exit_app"); 1` }).catch(() => {});
    assert.deepEqual(await setup.child.exitWithin(15000), { code: 0, signal: null });
    first.close();
    app = await App.start(desktop, { home: setup.home, instance: setup.instance, env });
    page = await app.page();
    await waitFor("the sidebar in Russian", () => page.evaluate(`!!${nav("local")} && document.documentElement.lang === "ru-RU"`));
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    app?.cleanup();
    hub?.kill();
  });

  test("ru: one name for the local screen; 1, 3 and 5 files in three forms", async () => {
    await show("local", '[data-testid="local-row"]');
    const sidebar = await page.evaluate(`${nav("local")}.innerText.trim()`);
    assert.equal(sidebar, "Локальные модели");
    assert.equal(await textOf('[data-testid="page-title"]'), sidebar);
    await shot("ru-RU-local");
    const seen = [];
    for (const [n, words] of [[1, "1 файл"], [3, "3 файла"], [5, "5 файлов"]]) {
      await list(["owner/one", "owner/three", "owner/five"][[1, 3, 5].indexOf(n)], n);
      const line = await textOf('[data-testid="repo-line"]');
      seen.push(line.replace(/^.*· /, ""));
      assert.match(line, new RegExp(`· ${words}$`));
      assert.match(await textOf('[data-testid="page-status"]'), new RegExp(` · ${words}$`));
      await shot(`ru-RU-${n}-files`);
    }
    assert.deepEqual(seen, ["1 файл", "3 файла", "5 файлов"]);
  });

  test("ko: the count and its word are one text (76개); zh-CN: 已选 3 项", async () => {
    await choose("ko-KR");
    await list("owner/many", 50);
    assert.match(await textOf('[data-testid="repo-line"]'), /· 76개 파일$/);
    await shot("ko-KR-76");

    await choose("zh-CN");
    await list("owner/many", 50);
    for (const i of [0, 1, 2]) await press(q(`tr[data-row="m-0${i}-Q4_K_M.gguf"] button[role="checkbox"]`));
    await waitFor("three ticks", async () => (await textOf('[data-testid="selection-status"]'))?.startsWith("已选 3 项"));
    assert.equal(await page.evaluate(`${nav("local")}.innerText.trim()`), "本地模型");
    await page.evaluate(`${q('[data-testid="selection-status"]')}.scrollIntoView({ block: "center" }); true`);
    await shot("zh-CN-selected");
    for (const i of [0, 1, 2]) await press(q(`tr[data-row="m-0${i}-Q4_K_M.gguf"] button[role="checkbox"]`));
  });

  test("a download refused with 403 reads as access refused, the address after the instruction, in de, ja, ar and fa; the badge in their digits", async () => {
    const r = await page.settle(`(b) => Promise.all([
      b.invoke("start_download_batch", { repoId: ${JSON.stringify(GATED)}, saveDir: ${JSON.stringify(models)}, mirrorUrl: ${JSON.stringify(hub.url)}, token: null,
        files: [{ filename: "model-Q4_K_M.gguf", size: ${4 * MiB} }] }),
      b.invoke("start_download_batch", { repoId: ${JSON.stringify(SLOW)}, saveDir: ${JSON.stringify(models)}, mirrorUrl: ${JSON.stringify(hub.url)}, token: null,
        files: [{ filename: "big-Q8_0.gguf", size: ${24 * MiB} }] })])`);
    assert.equal(r.ok, true, JSON.stringify(r));
    // The instruction ends its sentence; the address that refused follows as one of its own, so
    // that it does not read as the page where access is asked for.
    const address = "\u2068http:\\/\\/127\\.0\\.0\\.1:\\d+\\/\\S+\u2069";
    const wanted = {
      "de-DE": [new RegExp(`^Zugriff verweigert: .*Token.* im Hub\\. ${address} antwortete mit HTTP 403$`), /^\d+$/],
      "ja-JP": [new RegExp(`^アクセスが拒否されました：.*トークン.*申請してください。${address} が HTTP 403 を返しました$`), /^\d+$/],
      "ar-SA": [new RegExp(`^رُفض الوصول: .* على المنصة\\. أجاب ${address} برمز HTTP ٤٠٣$`), /^[٠-٩]+$/],
      "fa-IR": [new RegExp(`^دسترسی رد شد: .* درخواست دسترسی دهید\\. ${address} با HTTP ۴۰۳ پاسخ داد$`), /^[۰-۹]+$/],
    };
    for (const [code, [pattern, digits]] of Object.entries(wanted)) {
      await choose(code);
      await show("downloads", '[data-testid="download-card"]');
      const shown = await waitFor("the failed card", () => cardText("model-Q4_K_M.gguf", "card-error"), { timeout: 30000 });
      assert.match(shown, pattern, code);
      assert.match(await page.evaluate(`document.querySelector('[data-testid="downloads-badge"]')?.textContent ?? ""`), digits, code);
      // Japanese is written with Han characters of its own: there, no class prefix of the native side.
      assert.doesNotMatch(shown, code === "ja-JP" ? NATIVE_PREFIX : HAN, code);
      await shot(`${code}-failed`);
    }
  });

  test("a server's 500 fails the card as a server error in the user's words: de and ja", async () => {
    const r = await page.settle(`(b) => b.invoke("start_download_batch", { repoId: ${JSON.stringify(BROKEN)}, saveDir: ${JSON.stringify(models)}, mirrorUrl: ${JSON.stringify(hub.url)}, token: null,
        files: [{ filename: "broken-Q4_K_M.gguf", size: ${1 * MiB} }] })`);
    assert.equal(r.ok, true, JSON.stringify(r));
    for (const [code, shown] of [
      ["de-DE", "Serverfehler: Der Server antwortete mit HTTP 500"],
      ["ja-JP", "サーバーエラー：サーバーが HTTP 500 を返しました"],
    ]) {
      await choose(code);
      await show("downloads", '[data-testid="download-card"]');
      assert.equal(await waitFor("the failed card", () => cardText("broken-Q4_K_M.gguf", "card-error"), { timeout: 30000 }), shown);
      await page.evaluate(`${card("broken-Q4_K_M.gguf")}.scrollIntoView({ block: "center" }); true`);
      await shot(`${code}-server-failed`);
    }
  });

  test("ar and fa: the repository line, the footer and the chips read as numbers beside Eastern digits", async () => {
    for (const [code, files, selected] of [
      ["ar-SA", "٧٦ ملفًا", "٣ ملفات محدَّدة"],
      ["fa-IR", "۷۶ فایل", "۳ مورد انتخاب شده"],
    ]) {
      await choose(code);
      await list("owner/many", 50);
      for (const i of [0, 1, 2]) await press(q(`tr[data-row="m-0${i}-Q4_K_M.gguf"] button[role="checkbox"]`));
      const footer = await waitFor("three ticks", async () => {
        const t = await textOf('[data-testid="selection-status"]');
        return t?.startsWith(selected) ? t : null;
      });
      const line = await textOf('[data-testid="repo-line"]');
      assert.match(line, new RegExp(`^\\S+: owner/many — ${files}$`), code);
      assert.match(footer, new RegExp(`^${selected} — [\\u0660-\\u0669\\u06F0-\\u06F9٫]+ \\S+$`, "u"), code);
      const chips = await page.evaluate(`[...document.querySelectorAll('[data-testid="format-chips"] button[data-chip=".gguf"], [data-testid="quant-chips"] button[data-chip="Q4_K_M"]')].map((b) => b.textContent)`);
      assert.deepEqual(chips, code === "ar-SA" ? [".gguf (٧٦)", "Q4_K_M (٧٦)"] : [".gguf (۷۶)", "Q4_K_M (۷۶)"]);
      // No dot beside the digits, and no European digit but those of a name (Q4_K_M).
      for (const t of [line, footer, ...chips]) assert.doesNotMatch(t.replace(/^Q4_K_M /, ""), /[·0-9]/u, `${code}: ${t}`);
      await page.evaluate(`${q('[data-testid="selection-status"]')}.scrollIntoView({ block: "center" }); true`);
      await shot(`${code}-discover-footer`);
      await page.evaluate(`document.querySelector('[data-testid="repo-field"]').scrollIntoView({ block: "start" }); true`);
      await shot(`${code}-discover-top`);
      // The line and the chips, large enough to read each mark beside the digits.
      const box = await page.evaluate(`(() => { const a = ${q('[data-testid="repo-line"]')}.getBoundingClientRect(), b = ${q('[data-testid="quant-chips"]')}.getBoundingClientRect();
        return { x: Math.min(a.x, b.x), y: a.y, width: Math.max(a.right, b.right) - Math.min(a.x, b.x), height: b.bottom - a.y }; })()`);
      const zoomed = await page.send("Page.captureScreenshot", { format: "png", clip: { ...box, scale: 2.5 } });
      writeFileSync(join(OUT_DIR, `translations-${code}-discover-chips.png`), Buffer.from(zoomed.data, "base64"));
      for (const i of [0, 1, 2]) await press(q(`tr[data-row="m-0${i}-Q4_K_M.gguf"] button[role="checkbox"]`));
    }
  });

  test("Open Directory with no program for folders shows the failure as a toast", async () => {
    await choose("de-DE");
    await show("local", '[data-testid="local-row"]');
    await press(q('[data-testid="local-open-directory"]'));
    const toast = await waitFor("the toast", () => page.evaluate(`[...document.querySelectorAll("li")].map((l) => l.textContent).find((t) => t.startsWith("Ordner konnte nicht geöffnet werden")) ?? null`), { timeout: 15000 });
    assert.match(toast, /^Ordner konnte nicht geöffnet werden/);
    await shot("de-DE-open-directory-failed");
  });

  test("fr: sizes and speeds with a decimal comma and French units", async () => {
    await choose("fr-FR");
    await show("downloads", '[data-testid="card-speed"]');
    const sizes = await waitFor("a fractional size", async () => {
      const t = await cardText("big-Q8_0.gguf", "card-sizes");
      return t && /\d,\d+\u00a0Mo \/ 24\u00a0Mo/.test(t) ? t : null;
    }, { timeout: 30000 });
    assert.doesNotMatch(sizes, /\d\.\d|\b[KMG]B\b/);
    const speed = await cardText("big-Q8_0.gguf", "card-speed");
    assert.match(speed, /^\d+(,\d+)?\u00a0Ko\/s$/);
    assert.match(await cardText("big-Q8_0.gguf", "card-eta"), /^Reste \u2068(\d+\u00a0min )?\d+\u00a0s\u2069$/);
    await shot("fr-FR-sizes");
  });

  test("he and fa: a running download's sizes and time left read from the right, the first value rightmost", async () => {
    // Where each digit of a value is drawn: in logical order, so the first value's digits come
    // first. Read from the right, they stand right of the later value's.
    const layout = `(() => {
      const c = ${card("big-Q8_0.gguf")};
      const digitsX = (el) => {
        const xs = [];
        const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let n = walk.nextNode(); n; n = walk.nextNode())
          for (let i = 0; i < n.data.length; i++)
            if (/\\p{Nd}/u.test(n.data[i])) {
              const r = document.createRange();
              r.setStart(n, i);
              r.setEnd(n, i + 1);
              xs.push(r.getBoundingClientRect().x);
            }
        return xs;
      };
      const pair = c.querySelector('[data-testid="card-size-pair"]');
      const eta = c.querySelector('[data-testid="card-eta"]');
      return { dir: getComputedStyle(pair).direction, pair: digitsX(pair), eta: digitsX(eta), pairText: pair.textContent, etaText: eta.textContent };
    })()`;
    for (const code of ["he-IL", "fa-IR"]) {
      await choose(code);
      await show("downloads", '[data-testid="card-speed"]');
      const seen = await waitFor("sizes and minutes left", async () => {
        const l = await page.evaluate(layout);
        return l.pair.length >= 2 && !/^[0٠۰]\D/u.test(l.pairText) && /\u2068.*\p{Nd}\D+\p{Nd}.*\u2069/u.test(l.etaText) ? l : null;
      }, { timeout: 30000 });
      assert.equal(seen.dir, "rtl", `${code}: ${seen.pairText}`);
      assert.ok(seen.pair[0] > seen.pair[seen.pair.length - 1], `${code}: "${seen.pairText}" drawn left to right`);
      assert.ok(seen.eta[0] > seen.eta[seen.eta.length - 1], `${code}: "${seen.etaText}" drawn left to right`);
      assert.doesNotMatch(seen.etaText, /\u2066/);
      await shot(`${code}-running`);
    }
  });

  test("fr: the model library writes each size with a decimal comma and the French unit", async () => {
    await choose("fr-FR");
    await show("kel-market", '[data-testid="library-card"]');
    const size = await page.evaluate(`document.querySelector('[data-repo-id="meta-llama/Llama-3.2-1B"] [data-testid="library-size"]')?.textContent ?? null`);
    assert.equal(size, "1,1\u00a0Go");
    const all = await page.evaluate(`[...document.querySelectorAll('[data-testid="library-size"]')].map((e) => e.textContent)`);
    assert.deepEqual(all.filter((t) => !/^\d+(,\d)?\u00a0Go$/.test(t)), []);
    await shot("fr-FR-library");
  });

  test("the reviewed wordings: de Systemsprache, ja 元のサイズに戻す, hi फ़ाइल दूसरी जगह ले जाएँ…", async () => {
    await choose("de-DE");
    await press(q('[data-testid="language-select"]'));
    await waitFor("the list", () => has('[role="listbox"]'));
    assert.equal(await page.evaluate(`document.querySelector('[role="option"]')?.textContent.trim()`), "Systemsprache");
    await shot("de-DE-language-list");
    await escape();
    await waitFor("the list closed", () => page.evaluate(`!document.querySelector('[role="listbox"]')`));

    await choose("ja-JP");
    await page.evaluate(`window.__BRISEL_BRIDGE__.appWindow.toggleMaximize().then(() => true)`);
    await waitFor("the restore button", () => has('button[title="元のサイズに戻す"]'), { timeout: 10000 });
    // The button's tooltip, as the window system draws it under a real pointer.
    const at = await page.evaluate(`(() => { const r = document.querySelector('button[title="元のサイズに戻す"]').getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`);
    const w = await desktop.mainWindow();
    await run("xdotool", ["mousemove", String(Math.round(w.x + at.x)), String(Math.round(w.y + at.y))], { env: desktop.env });
    await sleep(2000);
    await desktop.screenshot("translations-ja-JP-restore-tooltip.png");
    await run("xdotool", ["mousemove", String(Math.round(w.x + 400)), String(Math.round(w.y + 400))], { env: desktop.env });
    await page.evaluate(`window.__BRISEL_BRIDGE__.appWindow.toggleMaximize().then(() => true)`);
    await waitFor("the maximise button", () => has('button[title="最大化"]'), { timeout: 10000 });

    await choose("hi-IN");
    await show("local", '[data-testid="local-row"]');
    await press(`[...document.querySelectorAll('[data-testid="local-row"]')].find((r) => r.dataset.path?.endsWith(${JSON.stringify(LOCAL_FILE)}))?.querySelector('[data-testid="local-row-name"]')`, "right");
    await waitFor("the context menu", () => has('[data-testid="context-menu"]'));
    const items = await page.evaluate(`[...document.querySelectorAll('[data-testid="context-menu"] [role="menuitem"]')].map((i) => i.textContent.trim())`);
    assert.ok(items.includes("फ़ाइल दूसरी जगह ले जाएँ…"), items.join(" | "));
    await shot("hi-IN-menu");
    await escape();
  });

  test("no English text on Discover, Downloads, Local, Settings and the dialogs in five languages", async () => {
    const left = [];
    for (const code of ["de-DE", "fr-FR", "ja-JP", "ar-SA", "ru-RU"]) {
      const own = table(code);
      const check = async (where) => {
        for (const t of await page.evaluate(ENGLISH_LEFT(own))) left.push(`${code} ${where}: ${JSON.stringify(t)}`);
      };
      await choose(code);
      await check("settings");
      await shot(`${code}-settings`);
      // Discover with a listing, a ticked file and its filters on.
      await list("owner/many", 50);
      await press(q('tr[data-row="m-00-Q4_K_M.gguf"] button[role="checkbox"]'));
      await waitFor("a ticked row", () => has('[data-testid="download-selected"]:not([disabled])'));
      await check("discover");
      await shot(`${code}-discover`);
      await press(q('tr[data-row="m-00-Q4_K_M.gguf"] button[role="checkbox"]'));
      // The duplicate dialog: the file is already in the download folder.
      await list(DUP, 1);
      await press(q(`tr[data-row="${LOCAL_FILE}"] button[role="checkbox"]`));
      await press(q('[data-testid="download-selected"]'));
      await waitFor("the duplicate dialog", () => has('[data-testid="duplicate-dialog"]'), { timeout: 15000 });
      await check("duplicate dialog");
      // Japanese breaks lines between any two characters; the others only between words.
      const spaced = code !== "ja-JP";
      if (spaced) for (const w of await page.evaluate(CUT_WORDS('[data-testid="duplicate-dialog"] p'))) left.push(`${code} duplicate dialog: the word ${JSON.stringify(w)} is cut`);
      await shot(`${code}-duplicate`);
      await escape();
      await waitFor("the dialog closed", async () => !(await has('[data-testid="duplicate-dialog"]')));
      await show("downloads", '[data-testid="download-card"]');
      await check("downloads");
      if (spaced) for (const w of await page.evaluate(CUT_WORDS('[data-testid="card-error"]'))) left.push(`${code} downloads: the word ${JSON.stringify(w)} is cut`);
      await shot(`${code}-downloads`);
      await press(`${card("model-Q4_K_M.gguf")}?.querySelector('[data-testid="card-delete"]')`);
      await waitFor("the delete dialog", () => has('[data-testid="delete-dialog"]'));
      await check("delete dialog");
      await shot(`${code}-delete`);
      await escape();
      await waitFor("the delete dialog closed", async () => !(await has('[data-testid="delete-dialog"]')));
      await show("local", '[data-testid="local-row"]');
      await check("local");
      await shot(`${code}-local`);
      for (const [item, dialog] of [["menu-about", "about-dialog"], ["menu-feedback", "feedback-dialog"]]) {
        await press(q('[data-testid="menu-button"]'));
        await waitFor("the menu", () => has('[data-testid="title-menu"]'));
        await check("title menu");
        await press(q(`[data-testid="${item}"]`));
        await waitFor(dialog, () => has(`[data-testid="${dialog}"]`));
        await check(dialog);
        await shot(`${code}-${dialog}`);
        await escape();
        await waitFor(`${dialog} closed`, async () => !(await has(`[data-testid="${dialog}"]`)));
      }
    }
    assert.deepEqual(left, []);
  });

  test("a listing refused with 403 advises what fits: set a token, or the token set has no access", async () => {
    const en = table("en-US");
    const refused = async (name) => {
      await show("discover", '[data-testid="repo-field"]');
      await page.evaluate(`(() => { const f = ${q('[data-testid="repo-field"]')}; f.focus(); f.select(); })()`);
      await page.send("Input.insertText", { text: PRIVATE });
      await press(q('[data-testid="get-files"]'));
      const text = await waitFor("the refusal", async () => {
        const t = await textOf('[data-testid="repo-message"]');
        return t && t.length > 0 ? t : null;
      }, { timeout: 15000 });
      await shot(name);
      return text;
    };
    await choose("en-US");
    const without = await refused("en-US-403-no-token");
    assert.ok(without.startsWith(en["repoInput.errorPrivateRepo"]), without);

    await show("settings", '[data-testid="token-input"]');
    await page.evaluate(`(() => { const f = ${q('[data-testid="token-input"]')}; f.focus(); f.select(); return true; })()`);
    await page.send("Input.insertText", { text: `hf_${"a".repeat(30)}` });
    await page.evaluate(`${q('[data-testid="token-input"]')}.blur(); true`);
    await waitFor("the token stored", async () => (await textOf('[data-testid="token-badge"]'))?.includes(en["settings.tokenSet"]));
    const withToken = await refused("en-US-403-token");
    assert.ok(withToken.startsWith(en["repoInput.errorNoAccess"]), withToken);
    assert.doesNotMatch(withToken, /please set a Token/);
  });
});

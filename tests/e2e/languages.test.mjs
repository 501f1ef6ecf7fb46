// The languages in the real program. Every screen (Discover with a listing, Downloads with a
// finished and a running task, Local with its file details, Settings, the model library, the
// title bar's menu and About dialog) in Arabic, Hebrew, French, German and Japanese, with a
// screenshot each and checks that catch what goes wrong there: numbers with units and file
// names not isolated from right-to-left text, headers that do not stand over their columns,
// arrows that point the wrong way, labels that are cut. Then every language of the list chosen
// on the Settings page: its texts at once, its `lang` and direction, and no label cut.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { App, Desktop, OUT_DIR, startHub, waitFor } from "./lib/harness.mjs";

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

const REPO = "owner/rtl-repo";
// Enough tasks for a badge of two digits beside the Downloads label.
const SMALL = Array.from({ length: 10 }, (_, i) => `small-${i}.gguf`);
const GB = 1024 ** 3;
const LISTING = [
  { type: "file", path: "Model-7B-Q4_K_M.gguf", size: 4.37 * GB, lfs: { oid: "a".repeat(64), size: 4.37 * GB } },
  { type: "file", path: "Model-7B-Q8_0.gguf", size: 7.54 * GB, lfs: { oid: "b".repeat(64), size: 7.54 * GB } },
  { type: "file", path: "weights/model.safetensors", size: 1.5 * GB, lfs: { oid: "c".repeat(64), size: 1.5 * GB } },
  { type: "file", path: "README.md", size: 2048 },
].map((e) => ({ ...e, size: Math.round(e.size), lfs: e.lfs && { ...e.lfs, size: Math.round(e.lfs.size) } }));

// Run in the page: what is wrong with what it shows now (an empty list when nothing is).
const AUDIT = `(() => {
  const problems = [];
  const rtl = document.documentElement.dir === "rtl";
  const shown = (el) => { const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0; };
  // Texts that read left to right: sizes and speeds, remaining times, file names, time stamps.
  const LTR = /\\d+(\\.\\d+)? (B|KB|MB|GB|TB)(\\/s)?|\\.(gguf|safetensors|md)\\b|\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d|ETA |\\d+ms/;
  if (rtl) {
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const el = n.parentElement;
      if (!LTR.test(n.data) || !el || el.closest("style,script") || !shown(el)) continue;
      const s = getComputedStyle(el);
      if (s.direction !== "ltr" || s.unicodeBidi !== "isolate") problems.push("not isolated: " + JSON.stringify(n.data.trim()));
    }
  }
  // A label is cut when its text overflows its box. A file name cut with its whole text in a
  // tooltip is meant so; a label never is.
  // Text that spills out sideways is cut or runs over its neighbours; downwards, only a box
  // that clips (a label of at most two lines) cuts it.
  const labels = '[data-testid="sidebar"] button span, button, h1, h2, [data-testid="page-title"], [role="menuitem"], label';
  for (const el of document.querySelectorAll(labels)) {
    const t = [...el.childNodes].filter((c) => c.nodeType === Node.TEXT_NODE).map((c) => c.data).join("").trim();
    if (!t || !shown(el) || (el.title && !el.closest('[data-testid="sidebar"]'))) continue;
    const clips = getComputedStyle(el).overflowY !== "visible";
    if (el.scrollWidth > el.clientWidth + 1 || (clips && el.scrollHeight > el.clientHeight + 1))
      problems.push("cut: " + JSON.stringify(t) + " (" + el.scrollWidth + "x" + el.scrollHeight + " in " + el.clientWidth + "x" + el.clientHeight + ")");
  }
  return problems;
})()`;

describe("languages", { timeout: 600000 }, () => {
  let desktop, app, page, hub, models;
  // A real press, once the element has come to rest.
  const press = (expr, button = "left") => page.press(expr, { button });
  async function escape() {
    for (const type of ["keyDown", "keyUp"]) await page.send("Input.dispatchKeyEvent", { type, key: "Escape", code: "Escape", windowsVirtualKeyCode: 27 });
  }
  const q = (css) => `document.querySelector(${JSON.stringify(css)})`;
  const has = (css) => page.evaluate(`!!${q(css)}`);
  const nav = (id) => q(`[data-testid="sidebar"] button[data-page="${id}"]`);
  async function shot(name) {
    await sleep(350); // the page's entry animation
    const s = await page.send("Page.captureScreenshot", { format: "png" });
    writeFileSync(join(OUT_DIR, `languages-${name}.png`), Buffer.from(s.data, "base64"));
  }
  const audit = () => page.evaluate(AUDIT);
  async function show(id, ready) {
    await press(nav(id));
    await waitFor(`the page ${id}`, () => page.evaluate(`document.querySelector('[data-testid="page"]')?.dataset.page === ${JSON.stringify(id)} && !!${q(ready)}`));
  }
  // On a loaded machine a press can miss what it aimed at (the select's list still settling
  // under the pointer takes a neighbour, or nothing): one not taken is made again.
  async function pressUntil(what, act, done) {
    for (let attempt = 0; ; attempt++) {
      await act();
      try {
        return await waitFor(what, done, { timeout: attempt < 2 ? 5000 : 20000 });
      } catch (e) {
        if (attempt >= 2) throw e;
        if (await has('[role="listbox"]')) await escape();
      }
    }
  }
  async function choose(code, label) {
    const option = `[...document.querySelectorAll('[role="option"]')].find((o) => o.textContent.trim() === ${JSON.stringify(label)})`;
    await pressUntil(`the page in ${code}`, async () => {
      await waitFor(`the list closed`, () => page.evaluate(`!document.querySelector('[role="listbox"]')`));
      await press(q('[data-testid="language-select"]'));
      await press(option);
    }, () => page.evaluate(`document.documentElement.lang === ${JSON.stringify(code)} && !document.querySelector('[role="listbox"]')`));
  }

  before(async () => {
    mkdirSync(OUT_DIR, { recursive: true });
    hub = await startHub();
    await hub.set({
      repos: { [REPO]: { entries: LISTING } },
      files: {
        [`${REPO}/done-Q8_0.gguf`]: { size: 3 << 20 },
        ...Object.fromEntries(SMALL.map((f) => [`${REPO}/${f}`, { size: 64 << 10 }])),
        // Still running when the test ends (held short of its end, below): its card shows a
        // speed and a remaining time.
        [`${REPO}/slow-Q4_K_M.gguf`]: { size: 24 << 20, rate: 24 << 10 },
      },
    });
    await hub.hold(`${REPO}/slow-Q4_K_M.gguf`, 23 << 20);
    desktop = await Desktop.start();
    const env = { HF_ENDPOINT: hub.url, LANG: "en_US.UTF-8", LC_ALL: undefined, LANGUAGE: undefined };
    // The page reads its saved settings (the download folder, the fake hub as source) when it
    // starts: a first start stores them, the second runs the test.
    const setup = await App.start(desktop, { env });
    models = join(setup.home, "models");
    mkdirSync(models, { recursive: true });
    writeFileSync(join(models, "local-Q4_K_M.gguf"), Buffer.alloc(1536 * 1024, 7));
    const first = await setup.page();
    await first.evaluate(`localStorage.setItem("kelvorn-settings", ${JSON.stringify(JSON.stringify({ downloadDir: models, mirrorUrl: hub.url }))}); true`);
    await first.send("Runtime.evaluate", { expression: `window.__BRISEL_BRIDGE__.invoke("exit_app"); 1` }).catch(() => {});
    assert.deepEqual(await setup.child.exitWithin(15000), { code: 0, signal: null });
    first.close();
    app = await App.start(desktop, { home: setup.home, instance: setup.instance, env });
    page = await app.page();
    await waitFor("the sidebar", () => has('[data-testid="sidebar"]'));
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    app?.cleanup();
    hub?.kill();
  });

  test("the list has its 44 languages", () => {
    assert.equal(languages.length, 44);
  });

  test("every screen in ar, he, fr, de and ja: values isolated, headers over their columns, arrows mirrored, labels whole", async () => {
    const problems = [];
    const check = async (where) => {
      for (const p of await audit()) problems.push(`${where}: ${p}`);
    };
    for (const code of ["ar-SA", "he-IL", "fr-FR", "de-DE", "ja-JP"]) {
      const rtl = RTL.includes(code.split("-")[0]);
      await show("settings", '[data-testid="language-select"]');
      await choose(code, languages.find((l) => l.code === code).label);
      // The select's arrow stands at the end of its field.
      const arrow = await page.evaluate(`(() => { const t = ${q('[data-testid="language-select"]')}, r = t.getBoundingClientRect(), a = t.querySelector("svg").getBoundingClientRect();
        return a.left + a.width / 2 < r.left + r.width / 2 ? "left" : "right"; })()`);
      if (arrow !== (rtl ? "left" : "right")) problems.push(`${code} settings: the select's arrow stands at the ${arrow}`);
      await shot(`${code}-settings`);
      await check(`${code} settings`);

      if (code === "ar-SA") {
        // Nothing downloaded yet: the empty page's arrow points back towards Discover.
        await show("downloads", '[data-testid="downloads-empty"]');
        const flip = await page.evaluate(`getComputedStyle(document.querySelector('[data-testid="downloads-empty"] button svg')).transform`);
        if (flip !== "matrix(-1, 0, 0, 1, 0, 0)") problems.push(`${code} downloads: the arrow of "Go to Discover" is not mirrored (${flip})`);
        await waitFor("the empty page at rest", () => page.restingCentre(q('[data-testid="downloads-empty"] button')));
        const off = await page.offsetInPageArea('[data-testid="downloads-empty"]');
        if (Math.abs(off.dx) > 1 || Math.abs(off.dy) > 1) problems.push(`${code} downloads: the empty state stands off the page area's centre by ${off.dx}, ${off.dy} px`);
        await shot(`${code}-downloads-empty`);
        await check(`${code} downloads (empty)`);
        await show("discover", '[data-testid="repo-field"]');
        await press(q('[data-testid="repo-field"]'));
        await page.send("Input.insertText", { text: REPO });
        await press(q('[data-testid="get-files"]'));
        await waitFor("the file table", () => page.evaluate(`document.querySelectorAll("tbody tr").length === ${LISTING.length}`));
        const r = await page.settle(`(b) => b.invoke("start_download_batch", { repoId: ${JSON.stringify(REPO)}, saveDir: ${JSON.stringify(models)},
          mirrorUrl: ${JSON.stringify(hub.url)}, token: null, files: [{ filename: "done-Q8_0.gguf", size: ${3 << 20} }, { filename: "slow-Q4_K_M.gguf", size: ${24 << 20} },
            ...${JSON.stringify(SMALL)}.map((filename) => ({ filename, size: ${64 << 10} }))] })`);
        assert.equal(r.ok, true, JSON.stringify(r));
      }

      await show("discover", '[data-testid="table"]');
      const tick = q(`tr[data-row="Model-7B-Q8_0.gguf"] button[role="checkbox"]`);
      await pressUntil("a ticked row", () => press(tick), () => has('[data-testid="download-selected"]:not([disabled])'));
      // Each header's text begins where its column's values begin (the start edge of the cell).
      const columns = await page.evaluate(`(() => {
        const edge = (el) => { const r = el.getBoundingClientRect(); return Math.round(document.documentElement.dir === "rtl" ? r.right : r.left); };
        const row = document.querySelector("tbody tr");
        return { path: [edge(${q('[data-testid="sort-path"]')}), edge(row.cells[1].firstElementChild)],
                 size: [edge(${q('[data-testid="sort-size"]')}), edge(row.cells[2].firstElementChild)] };
      })()`);
      for (const [column, [head, cell]] of Object.entries(columns))
        if (Math.abs(head - cell) > 1) problems.push(`${code} discover: the header of ${column} starts at ${head}, its column at ${cell}`);
      const chevrons = await page.evaluate(`["page-prev", "page-next"].map((id) => getComputedStyle(document.querySelector('[data-testid="' + id + '"] svg')).transform)`);
      if (chevrons.some((t) => (t === "matrix(-1, 0, 0, 1, 0, 0)") !== rtl)) problems.push(`${code} discover: page arrows ${chevrons.join(", ")}`);
      await shot(`${code}-discover`);
      await check(`${code} discover`);
      await pressUntil("the row unticked", () => press(tick), () => has('[data-testid="download-selected"][disabled]'));

      await show("downloads", '[data-testid="card-speed"]');
      // The count in the language's digits and brackets: "(4)", "(٤)", "（4）".
      const finished = new Intl.NumberFormat(code).format(SMALL.length + 1);
      await waitFor("the finished cards", () => page.evaluate(`/[(（]${finished}[)）]/.test(${q('[data-testid="section-completed"]')}?.textContent ?? "")`), { timeout: 30000 });
      await shot(`${code}-downloads`);
      await check(`${code} downloads`);

      await show("local", '[data-testid="local-row"]');
      await waitFor("the files", () => page.evaluate(`document.querySelectorAll('[data-testid="local-row"]').length === ${SMALL.length + 2}`));
      await shot(`${code}-local`);
      await check(`${code} local`);
      await press(q('[data-testid="local-row"][data-path$="local-Q4_K_M.gguf"] [data-testid="local-row-name"]'), "right");
      await press(`[...document.querySelectorAll('[data-testid="context-menu"] [role="menuitem"]')][2]`);
      await waitFor("the digest", () => page.evaluate(`/[0-9a-f]{64}/.test(document.querySelector('[data-testid="file-details"]')?.textContent ?? "")`));
      await shot(`${code}-file-details`);
      await check(`${code} file details`);
      await escape();
      await waitFor("the details closed", async () => !(await has('[data-testid="file-details"]')));
      await press(q('[data-testid="local-row"] [data-testid="local-row-rename"]'));
      await waitFor("the rename dialog", () => has('[data-testid="rename-dialog"]'));
      await check(`${code} rename dialog`);
      await escape();
      await waitFor("the rename dialog closed", async () => !(await has('[data-testid="rename-dialog"]')));

      await show("kel-market", '[data-testid="library-card"]');
      await shot(`${code}-library`);
      await check(`${code} library`);

      await press(q('[data-testid="menu-button"]'));
      await waitFor("the menu", () => has('[data-testid="title-menu"]'));
      // The open-link arrow points up and towards the end of the line.
      const linkArrow = await page.evaluate(`getComputedStyle(document.querySelector('[data-testid="menu-huggingface"] svg')).transform`);
      if ((linkArrow === "matrix(-1, 0, 0, 1, 0, 0)") !== rtl) problems.push(`${code} menu: the open-link arrow ${linkArrow}`);
      await shot(`${code}-menu`);
      await check(`${code} title bar menu`);
      await press(q('[data-testid="menu-about"]'));
      await waitFor("the About dialog", () => has('[data-testid="about-dialog"]'));
      await shot(`${code}-about`);
      await check(`${code} about`);
      await escape();
      await waitFor("the About dialog closed", async () => !(await has('[data-testid="about-dialog"]')));
    }
    assert.deepEqual(problems, []);
  });

  test("each language, chosen in the select, shows its texts with its lang and direction, and no label cut", async () => {
    await show("settings", '[data-testid="language-select"]');
    const problems = [];
    for (const { code, label } of languages) {
      await choose(code, label);
      const want = { lang: code, dir: RTL.includes(code.split("-")[0]) ? "rtl" : "ltr", sidebar: text(code, "sidebar.settings"), hint: true };
      const seen = await waitFor(`the texts in ${code}`, async () => {
        const s = await page.evaluate(`({
          lang: document.documentElement.lang, dir: document.documentElement.dir,
          sidebar: ${nav("settings")}.innerText.trim(),
          hint: document.querySelector('[data-testid="page"]').innerText.includes(${JSON.stringify(text(code, "settings.langHint"))}) })`);
        return s.lang === want.lang && s.sidebar === want.sidebar && s.hint ? s : null;
      }, { timeout: 10000 }).catch(() => null);
      assert.deepEqual(seen, want, code);
      // The badge of the tasks the test before started stands beside the Downloads label.
      // The count in the language's digits, as every other number of the page.
      assert.equal(
        await page.evaluate(`${q('[data-testid="downloads-badge"]')}?.textContent`),
        await page.evaluate(`new Intl.NumberFormat(${JSON.stringify(code)}).format(${SMALL.length + 2})`),
        code,
      );
      for (const p of await audit()) problems.push(`${code}: ${p}`);
      if (["ta-IN", "am-ET", "fi-FI", "ru-RU"].includes(code)) await shot(code);
    }
    assert.deepEqual(problems, []);
  });
});

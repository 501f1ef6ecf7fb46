// Names and lists in the real program against the fake hub: names holding direction controls
// shown with a visible mark (Discover, Downloads, Local), I-quant and float format chips, a long
// failure text inside its toast, a renamed download's card, removed and retried tasks that stay
// gone over a reload, long release notes inside the update dialog, the window buttons and the
// About dialog after mouse clicks, each page at its top, and left-to-right values in Arabic.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { App, Desktop, startHub, waitFor } from "./lib/harness.mjs";

const REPO = "owner/tricky";
const KIB = 1024;
const BIDI = "model-\u202Efdp.gguf"; // reads "model-fugg.pdf" with the override in force
const SHOWN_BIDI = "model-\uFFFDfdp.gguf";
const LONG = `../${"averylongfilenamewithoutanyspaces".repeat(6)}.gguf`;
const CONTROLS = /[\u202A-\u202E\u2066-\u2069]/;
// The isolates the page itself puts around a value inside a translated text ("⁨detail⁩") are
// not a name's controls: they are taken out, with what they hold, before a look for those.
const withoutOwnIsolates = (text) => text.replace(/[\u2066\u2068][^\u2066-\u2069]*\u2069/g, "");

const files = [
  { path: BIDI, size: 8 * KIB },
  { path: "m-IQ4_XS.gguf", size: 9 * KIB },
  { path: "m-IQ2_XXS.gguf", size: 9 * KIB },
  { path: "m-F16.gguf", size: 10 * KIB },
  { path: "m-BF16.gguf", size: 10 * KIB },
  { path: "m-Q4_K_M.gguf", size: 11 * KIB },
  { path: "dup.gguf", size: 12 * KIB },
  { path: "fails.gguf", size: 13 * KIB },
  { path: LONG, size: 14 * KIB },
];

describe("names and lists", { timeout: 400000 }, () => {
  let desktop, app, page, hub, dir;
  const snap = (name) => desktop.screenshot(`names-${name}.png`);
  const q = (sel) => `document.querySelector(${JSON.stringify(sel)})`;
  const click = (sel) => page.press(q(sel));
  const text = (sel) => page.evaluate(`${q(sel)}?.textContent ?? null`);
  const count = (sel) => page.evaluate(`document.querySelectorAll(${JSON.stringify(sel)}).length`);
  const tick = (path) => click(`tr[data-row=${JSON.stringify(path)}] button[role="checkbox"]`);
  const showPage = (id) => click(`[data-testid="sidebar"] [data-page="${id}"]`);
  const settle = () => sleep(400);
  const cards = () =>
    page.evaluate(`[...document.querySelectorAll('[data-testid="download-card"]')].map((c) => ({ id: c.dataset.taskId,
      status: c.dataset.status, name: c.querySelector('[data-testid="card-filename"]').textContent, text: c.textContent }))`);
  const cardOf = (name) => `[...document.querySelectorAll('[data-testid="download-card"]')].find((c) => c.querySelector('[data-testid="card-filename"]').textContent === ${JSON.stringify(name)})`;
  const pressIn = (name, testid) => page.press(`${cardOf(name)}?.querySelector('[data-testid="${testid}"]')`);

  async function listRepo() {
    await waitFor("the repository field", () => page.restingCentre(q('[data-testid="repo-field"]'), { scroll: "if-needed" }));
    await click('[data-testid="repo-field"]');
    await page.evaluate(`${q('[data-testid="repo-field"]')}.select()`);
    await page.send("Input.insertText", { text: REPO });
    await click('[data-testid="get-files"]');
    await waitFor("the file table", async () => (await count("tbody tr")) === files.length);
  }
  // In a left-to-right run the first character stands left of the second.
  const readsLtr = (expr) =>
    page.evaluate(`(() => { const e = ${expr}; const node = [...e.childNodes].find((n) => n.nodeType === 3) ?? e.firstChild.firstChild ?? e.firstChild;
      const box = (i) => { const r = document.createRange(); r.setStart(node, i); r.setEnd(node, i + 1); return r.getBoundingClientRect(); };
      return box(0).left < box(1).left; })()`);

  before(async () => {
    hub = await startHub();
    await hub.set({
      repos: { [REPO]: { entries: files.map((f) => ({ type: "file", ...f })) } },
      files: Object.fromEntries(files.map((f) => [`${REPO}/${f.path}`, { size: f.size }])),
      faults: [{ kind: "status", code: 503, file: `${REPO}/fails.gguf` }],
    });
    desktop = await Desktop.start();
    const env = {
      HF_ENDPOINT: hub.url,
      BRISEL_SERVICE_URL: `${hub.url}/api/v1/public`,
      BRISEL_TEST_BACKOFF_SCALE: "0.02",
      // The built-in sources are real hosts: their latency probes end at a closed loopback proxy.
      HTTPS_PROXY: "http://127.0.0.1:9",
      HTTP_PROXY: "http://127.0.0.1:9",
      NO_PROXY: "127.0.0.1,localhost",
    };
    // A first start writes the page's settings (English, the download folder, the fake hub as
    // the mirror) and quits; the program under test starts with them.
    const setup = await App.start(desktop, { env });
    dir = join(setup.home, "models");
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "dup.gguf"), "already here");
    const first = await setup.page();
    await first.evaluate(`localStorage.setItem("kelvorn-settings", JSON.stringify({
      language: "en-US", downloadDir: ${JSON.stringify(dir)}, mirrorUrl: ${JSON.stringify(hub.url)} })); true`);
    await first.send("Runtime.evaluate", { expression: `window.__BRISEL_BRIDGE__.invoke("exit_app"); 1` }).catch(() => {});
    assert.deepEqual(await setup.child.exitWithin(15000), { code: 0, signal: null });
    first.close();
    app = await App.start(desktop, { home: setup.home, instance: setup.instance, env });
    page = await app.page();
    await waitFor("the Discover page", () => page.evaluate(`!!${q('[data-testid="repo-field"]')}`));
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    app?.cleanup();
    hub?.kill();
  });

  test("Discover: a name's direction controls are shown as a mark; I-quants and float formats have chips", async () => {
    await listRepo();
    const paths = await page.evaluate(`[...document.querySelectorAll('[data-testid="file-path"]')].map((e) => [e.textContent, e.title])`);
    assert.ok(paths.some(([shown, title]) => shown === SHOWN_BIDI && title === SHOWN_BIDI), JSON.stringify(paths));
    assert.doesNotMatch(await text("tbody"), CONTROLS);
    assert.equal(await text('[data-testid="quant-chips"]'), "QuantAllBF16 (1)F16 (1)IQ2_XXS (1)IQ4_XS (1)Q4_K_M (1)");
    await click('[data-testid="quant-chips"] [data-chip="F16"]');
    await waitFor("the F16 file alone", async () => (await count("tbody tr")) === 1);
    assert.equal(await text('[data-testid="file-path"]'), "m-F16.gguf");
    await click('[data-testid="quant-chips"] [data-chip=""]');
    await waitFor("every file again", async () => (await count("tbody tr")) === files.length);
    await settle();
    await snap("discover");
  });

  test("a long failure text wraps inside its toast, clear of the close cross", async () => {
    await tick(LONG);
    await click('[data-testid="download-selected"]');
    const li = `[...document.querySelectorAll("li")].find((l) => l.textContent.includes("averylong"))`;
    await waitFor("the failure toast", () => page.evaluate(`!!(${li})`));
    await settle();
    const m = await page.evaluate(`(() => { const l = ${li}; const d = l.querySelector("[dir=auto]"), x = l.querySelector('button[aria-label="Close"]');
      const b = (e) => e.getBoundingClientRect().toJSON();
      return { toast: b(l), text: b(d), close: b(x), scroll: l.scrollWidth, width: l.clientWidth, lines: Math.round(d.getBoundingClientRect().height / parseFloat(getComputedStyle(d).lineHeight)) }; })()`);
    assert.ok(m.scroll <= m.width, `nothing runs past the toast: ${JSON.stringify(m)}`);
    assert.ok(m.text.right <= m.close.left, `the text ends before the cross: ${JSON.stringify(m)}`);
    assert.ok(m.lines >= 2, `the long word breaks: ${JSON.stringify(m)}`);
    // The cross shows while the pointer is over the toast.
    await page.send("Input.dispatchMouseEvent", { type: "mouseMoved", x: m.toast.x + m.toast.width / 2, y: m.toast.y + m.toast.height / 2 });
    await settle();
    await snap("long-toast");
    await tick(LONG);
  });

  test("Downloads: a renamed download's card names the file on disk; a name's controls are shown as a mark", async () => {
    for (const p of [BIDI, "m-F16.gguf", "dup.gguf", "fails.gguf"]) await tick(p);
    await click('[data-testid="download-selected"]');
    await waitFor("the duplicate dialog", () => page.evaluate(`!!${q('[data-testid="duplicate-dialog"]')}`));
    await settle();
    await click('[data-testid="duplicate-rename"]');
    await waitFor("the Downloads page", async () => (await page.evaluate(`${q('[data-testid="page"]')}.dataset.page`)) === "downloads");
    const done = await waitFor("three completed and one failed", async () => {
      const list = await cards();
      const by = (s) => list.filter((c) => c.status === s).map((c) => c.name).sort();
      return by("Completed").length === 3 && by("Failed").length === 1 ? list : null;
    }, { timeout: 60000 });
    assert.deepEqual(done.map((c) => c.name).sort(), ["dup (1).gguf", "fails.gguf", "m-F16.gguf", SHOWN_BIDI].sort());
    for (const c of done) assert.doesNotMatch(withoutOwnIsolates(c.text), CONTROLS);
    const sides = await page.evaluate(`[...${cardOf("dup (1).gguf")}.querySelectorAll("span[title]")].filter((s) => s.dataset.testid !== "card-link").map((s) => [s.textContent, s.title])`);
    assert.deepEqual(sides, [["dup (1).gguf", "dup (1).gguf"], ["dup (1).gguf", "dup (1).gguf"]], "both sides name the file on disk");
    await settle();
    await snap("downloads");
  });

  test("a removed card and a retried task stay gone after a reload of the page", async () => {
    const before = await cards();
    const removed = before.find((c) => c.name === "m-F16.gguf").id;
    const failedFirst = before.find((c) => c.name === "fails.gguf").id;
    await pressIn("m-F16.gguf", "card-delete");
    await waitFor("the delete dialog", () => page.evaluate(`!!${q('[data-testid="delete-dialog"]')}`));
    await settle();
    await click('[data-testid="delete-remove"]');
    await pressIn("fails.gguf", "card-retry");
    const retried = await waitFor("the retried task failing again in place of the first", async () => {
      const list = await cards();
      const f = list.filter((c) => c.name === "fails.gguf");
      return f.length === 1 && f[0].id !== failedFirst && f[0].status === "Failed" ? f[0].id : null;
    }, { timeout: 60000 });
    assert.ok(!(await cards()).some((c) => c.id === removed));

    await page.send("Page.reload");
    await waitFor("the page again", () => page.evaluate(`!!window.__BRISEL_BRIDGE__ && document.readyState === "complete" && !!${q('[data-testid="sidebar"]')}`));
    await showPage("downloads");
    const after = await waitFor("the task list loaded", async () => {
      const list = await cards();
      return list.length === 3 ? list : null;
    });
    await sleep(1000); // a late answer of the task list would bring them back now
    assert.deepEqual((await cards()).map((c) => c.id), after.map((c) => c.id));
    assert.deepEqual(after.map((c) => c.name).sort(), ["dup (1).gguf", "fails.gguf", SHOWN_BIDI].sort());
    assert.equal(after.find((c) => c.name === "fails.gguf").id, retried);
    assert.equal(await text('[data-testid="sidebar"] [data-page="downloads"]').then((t) => t.replace(/\D/g, "")), "3", "the badge counts what is shown");
    await settle();
    await snap("after-reload");
  });

  test("Local: a name's controls are shown as a mark", async () => {
    await showPage("local");
    const names = await waitFor("the local files", async () => {
      const list = await page.evaluate(`[...document.querySelectorAll('[data-testid="local-row-name"]')].map((e) => [e.textContent, e.title])`);
      return list.length >= 4 ? list : null;
    });
    const row = names.find(([n]) => n === SHOWN_BIDI);
    assert.ok(row, JSON.stringify(names));
    assert.doesNotMatch(row[1], CONTROLS);
    await settle();
    await snap("local");
  });

  test("the update dialog keeps 200 KB of release notes inside it, with their line breaks", async () => {
    const lines = [];
    for (let i = 0; lines.join("\n").length < 200 * KIB; i++) lines.push(`Line ${i}: ${"note ".repeat(12)}${i % 7 === 0 ? "https://example.invalid/" + "x".repeat(120) : ""}`);
    await hub.set({ update: { json: { success: true, data: { has_update: true, latest_version: "9.9.9", release_notes: lines.join("\n"), is_required: false } } } });
    await waitFor("the menu", () => page.restingCentre(q('[data-testid="menu-button"]')));
    await click('[data-testid="menu-button"]');
    await waitFor("the menu open", () => page.restingCentre(q('[data-testid="menu-update"]')));
    await click('[data-testid="menu-update"]');
    await waitFor("the notes", () => page.evaluate(`!!${q('[data-testid="release-notes"]')}`), { timeout: 20000 });
    await settle();
    const m = await page.evaluate(`(() => { const d = ${q('[data-testid="update-dialog"]')}, n = ${q('[data-testid="release-notes"]')};
      const close = [...d.querySelectorAll("button")].find((b) => b.textContent === "Close").getBoundingClientRect();
      return { dialog: d.getBoundingClientRect().toJSON(), close: close.toJSON(), view: innerHeight, inner: n.scrollHeight, outer: n.clientHeight,
        wide: n.scrollWidth > n.clientWidth, space: getComputedStyle(n).whiteSpace, first: n.textContent.slice(0, 2000) }; })()`);
    assert.ok(m.dialog.top >= 0 && m.dialog.bottom <= m.view, `the dialog fits the window: ${JSON.stringify(m)}`);
    assert.ok(m.close.bottom <= m.view && m.close.height > 0, "its button is on screen");
    assert.ok(m.inner > m.outer * 5, "the notes scroll inside");
    assert.equal(m.wide, false, "long words wrap");
    assert.equal(m.space, "pre-wrap");
    assert.match(m.first, /^Line 0: [^\n]*\nLine 1: /);
    await snap("update-notes");
    await page.press(`[...${q('[data-testid="update-dialog"]')}.querySelectorAll("button")].find((b) => b.textContent === "Close")`);
    await waitFor("closed", async () => !(await page.evaluate(`!!${q('[data-testid="update-dialog"]')}`)));
  });

  test("a mouse click leaves no focus ring on a window button, and About opens without a focused link", async () => {
    const btn = q(".win-btn.max-btn");
    await page.press(btn);
    await waitFor("maximised", async () => (await page.evaluate(`${btn}.dataset.maximized`)) === "true");
    await settle();
    const after = await page.evaluate(`({ focused: document.activeElement === ${btn}, ring: ${btn}.matches(":focus-visible"), outline: getComputedStyle(${btn}).outlineStyle })`);
    assert.deepEqual(after, { focused: false, ring: false, outline: "none" });
    await page.press(btn);
    await waitFor("restored", async () => (await page.evaluate(`${btn}.dataset.maximized`)) === "false");

    await click('[data-testid="menu-button"]');
    await waitFor("the menu open", () => page.restingCentre(q('[data-testid="menu-about"]')));
    await click('[data-testid="menu-about"]');
    await waitFor("the about dialog", () => page.evaluate(`!!${q('[data-testid="about-dialog"]')}`));
    await settle();
    const links = await page.evaluate(`[...${q('[data-testid="about-dialog"]')}.querySelectorAll("button")].filter((b) => b.textContent !== "Close")
      .map((b) => [b.matches(":focus-visible"), getComputedStyle(b).textDecorationLine])`);
    assert.ok(links.length >= 3 && links.every(([ring, line]) => !ring && line === "none"), JSON.stringify(links));
    await snap("about");
    await page.send("Input.dispatchKeyEvent", { type: "keyDown", key: "Escape", code: "Escape", windowsVirtualKeyCode: 27 });
    await page.send("Input.dispatchKeyEvent", { type: "keyUp", key: "Escape", code: "Escape", windowsVirtualKeyCode: 27 });
    await waitFor("closed", async () => !(await page.evaluate(`!!${q('[data-testid="about-dialog"]')}`)));
  });

  test("each page opens at its top", async () => {
    await showPage("discover");
    await listRepo(); // the reload above left Discover empty
    await page.evaluate(`${q('[data-testid="main-content"]')}.scrollTop = 100000; true`);
    assert.ok((await page.evaluate(`${q('[data-testid="main-content"]')}.scrollTop`)) > 100, "the Discover page scrolls");
    await showPage("settings");
    await waitFor("the settings page", () => page.evaluate(`!!${q('[data-testid="settings-page"]')}`));
    assert.equal(await page.evaluate(`${q('[data-testid="main-content"]')}.scrollTop`), 0);
  });

  test("Arabic: the extension chips, badges and the latency result read left to right", async () => {
    await page.evaluate(`(() => { const s = JSON.parse(localStorage.getItem("kelvorn-settings")); s.language = "ar-SA";
      localStorage.setItem("kelvorn-settings", JSON.stringify(s)); return true; })()`);
    await page.send("Page.reload");
    await waitFor("the page in Arabic", () => page.evaluate(`document.documentElement.dir === "rtl" && !!${q('[data-testid="repo-field"]')}`));
    await listRepo();
    assert.ok(await readsLtr(`${q('[data-testid="format-chips"] [data-chip=".gguf"]')}.querySelector("span")`), "the format chip reads .gguf");
    assert.ok(await readsLtr(`[...document.querySelectorAll("tbody tr")][0].querySelectorAll("td")[1].querySelectorAll("span")[1]`), "the row's extension badge");
    await settle();
    await snap("arabic-discover");

    await showPage("local");
    await waitFor("the local files", async () => (await count('[data-testid="local-row"]')) >= 4);
    const badge = `[...${q('[data-testid="local-row"]')}.querySelectorAll("span")].find((s) => s.textContent === ".gguf")`;
    assert.ok(await readsLtr(badge), "the local extension badge");
    await snap("arabic-local");

    await showPage("settings");
    await click('[data-testid="speed-test"]');
    // The custom mirror by its Arabic name, its value in Arabic units: the name first, on the
    // right, then the value.
    // (The name is isolated inside the table's "label: value" text, the value an element of its own.)
    const custom = `[...document.querySelectorAll('[data-testid="latency"]')].find((e) => e.textContent.startsWith("\u2068مخصص"))`;
    await waitFor("the custom mirror's result", () => page.evaluate(`/مللي ثانية$/.test((${custom})?.textContent ?? "")`), { timeout: 30000 });
    const order = await page.evaluate(`(() => { const e = ${custom}; const label = document.createRange(); label.selectNodeContents(e.firstChild);
      return label.getBoundingClientRect().left > e.querySelector("bdi").getBoundingClientRect().left; })()`);
    assert.ok(order, "مخصص: ٩ مللي ثانية, the name first on the right");
    await page.evaluate(`(${custom}).scrollIntoView({ block: "center" }); true`);
    await settle();
    await snap("arabic-latency");

    // The cards in a right-to-left page: the names keep their order and their mark.
    await showPage("downloads");
    const list = await waitFor("the cards", async () => ((await cards()).length === 3 ? cards() : null));
    assert.ok(list.some((c) => c.name === SHOWN_BIDI) && list.some((c) => c.name === "dup (1).gguf"));
    assert.ok(await readsLtr(`${cardOf(SHOWN_BIDI)}.querySelector('[data-testid="card-filename"]')`));
    await settle();
    await snap("arabic-downloads");
  });

  test("German: a long failure text wraps inside its toast", async () => {
    await page.evaluate(`(() => { const s = JSON.parse(localStorage.getItem("kelvorn-settings")); s.language = "de-DE";
      localStorage.setItem("kelvorn-settings", JSON.stringify(s)); return true; })()`);
    await page.send("Page.reload");
    await waitFor("the page in German", () => page.evaluate(`document.documentElement.lang.startsWith("de") && !!${q('[data-testid="repo-field"]')}`));
    await listRepo();
    await tick(LONG);
    await click('[data-testid="download-selected"]');
    const li = `[...document.querySelectorAll("li")].find((l) => l.textContent.includes("averylong"))`;
    await waitFor("the failure toast", () => page.evaluate(`!!(${li})`));
    await settle();
    assert.ok(await page.evaluate(`(${li}).scrollWidth <= (${li}).clientWidth`));
    await snap("german-long-toast");
  });
});

// The Discover page in the real program against the fake hub: a pasted address, the format and
// quantisation chips, ticks on two pages, a batch start that switches to Downloads, and the
// duplicate dialog's three answers. One program start; a screenshot of each step.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { App, Desktop, startHub, waitFor } from "./lib/harness.mjs";

const REPO = "owner/gguf-repo";
const KIB = 1024;

// 70 Q4_K_M files (two pages when filtered), a few other quantisations and formats.
function repoFiles() {
  const files = [];
  for (let i = 0; i < 70; i++) files.push({ path: `model-${String(i).padStart(2, "0")}-Q4_K_M.gguf`, size: 16 * KIB + i });
  files.push({ path: "model-Q8_0.gguf", size: 20 * KIB });
  files.push({ path: "model-Q5_K_S.gguf", size: 21 * KIB });
  files.push({ path: "weights/model.safetensors", size: 30 * KIB });
  files.push({ path: "README.md", size: 2 * KIB });
  return files;
}


describe("Discover page", { timeout: 300000 }, () => {
  let desktop, app, page, hub, dir;
  const files = repoFiles();
  let shot = 0;
  const screenshot = (name) => desktop.screenshot(`discover-${String(++shot).padStart(2, "0")}-${name}.png`);

  // The page as a user drives it: real pointer clicks (once the element has come to rest) and
  // typed text over the debugging port.
  const click = (sel) => page.press(`document.querySelector(${JSON.stringify(sel)})`);
  async function type(sel, text) {
    await click(sel);
    await page.send("Input.insertText", { text });
  }
  const text = (sel) => page.evaluate(`document.querySelector(${JSON.stringify(sel)})?.textContent ?? null`);
  const count = (sel) => page.evaluate(`document.querySelectorAll(${JSON.stringify(sel)}).length`);
  const currentPage = () => page.evaluate(`document.querySelector('[data-testid="page"]')?.dataset.page`);
  const row = (path) => `tr[data-row="${path}"] button[role="checkbox"]`;
  const downloaded = () => (existsSync(dir) ? readdirSync(dir).filter((f) => !f.includes(".part")).sort() : []);
  const hubLog = async () => (await hub.log()).map((r) => r.path);

  const listings = async () => (await hubLog()).filter((p) => p.startsWith(`/api/models/${REPO}/tree/main`)).length;
  // Coming back to Discover shows the last listing and fetches it afresh; wait for that answer.
  async function openDiscover() {
    const before = await listings();
    await click('[data-testid="sidebar"] button[data-page="discover"]');
    await waitFor("the fresh listing", async () => (await listings()) > before && (await text('[data-testid="get-files"]')) === "Get Files");
    await waitFor("the table again", async () => (await count("tbody tr")) > 0);
  }
  // The name is isolated inside the sentence (it keeps its order in right-to-left text).
  const dialogFor = (name) =>
    waitFor(`the dialog for ${name}`, async () => (await text('[data-testid="duplicate-dialog"]'))?.includes(`"\u2066${name}\u2069"`));
  // The dialog fades in; let it finish before the picture.
  const settle = () => new Promise((r) => setTimeout(r, 400));
  async function downloadAndLand() {
    await click('[data-testid="download-selected"]');
    await waitFor("the Downloads page", async () => (await currentPage()) === "downloads");
  }

  before(async () => {
    hub = await startHub();
    const hubFiles = Object.fromEntries(files.map((f) => [`${REPO}/${f.path}`, { size: f.size }]));
    await hub.set({ repos: { [REPO]: { entries: files.map((f) => ({ type: "file", ...f })) } }, files: hubFiles });
    desktop = await Desktop.start();
    // The page's settings live in its local storage: a first start writes them (the download
    // folder, and the fake hub as the mirror so that nothing, not even a fallback, leaves this
    // machine) and quits; the program under test then starts with them.
    const setup = await App.start(desktop, { env: { HF_ENDPOINT: hub.url } });
    dir = join(setup.home, "models");
    mkdirSync(dir, { recursive: true });
    const first = await setup.page();
    await first.evaluate(`localStorage.setItem("kelvorn-settings", JSON.stringify({
      language: "en-US", downloadDir: ${JSON.stringify(dir)}, mirrorUrl: ${JSON.stringify(hub.url)} })); true`);
    await first.send("Runtime.evaluate", { expression: `window.__BRISEL_BRIDGE__.invoke("exit_app"); 1` }).catch(() => {});
    assert.deepEqual(await setup.child.exitWithin(15000), { code: 0, signal: null });
    first.close();
    app = await App.start(desktop, { home: setup.home, instance: setup.instance, env: { HF_ENDPOINT: hub.url } });
    page = await app.page();
    await waitFor("the Discover page", () => page.evaluate(`!!document.querySelector('[data-testid="repo-field"]')`));
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    app?.cleanup();
    hub?.kill();
  });

  test("a pasted repository address lists the repository's files", async () => {
    // The window shows the page once it has painted it: the field laid out, drawn in a frame
    // and done sliding in.
    await waitFor("the first paint", () => page.restingCentre(`document.querySelector('[data-testid="repo-field"]')`, { scroll: "if-needed" }));
    // The stored source is the configured hub itself: the line names the host asked.
    assert.equal(await text('[data-testid="source-line"]'), `Source: \u2066${new URL(hub.url).host}\u2069`);
    await screenshot("empty");
    await type('[data-testid="repo-field"]', `${hub.url}/${REPO}/tree/main`);
    await click('[data-testid="get-files"]');
    await waitFor("the file table", async () => (await count("tbody tr")) === 50);
    assert.ok((await hubLog()).some((p) => p.startsWith(`/api/models/${REPO}/tree/main`)));
    assert.match(await text('[data-testid="repo-line"]'), new RegExp(`${REPO}.*74 files`));
    assert.equal(await text('[data-testid="format-chips"]'), "FormatAll.gguf (72).safetensors (1)");
    assert.equal(await text('[data-testid="quant-chips"]'), "QuantAllQ4_K_M (70)Q5_K_S (1)Q8_0 (1)");
    assert.match(await text('[data-testid="page-status"]'), /Page 1 of 2 · 74 files/);
    await screenshot("listed");
  });

  test("format and quantisation chips filter the table", async () => {
    await click('[data-testid="format-chips"] [data-chip=".safetensors"]');
    await waitFor("one safetensors row", async () => (await count("tbody tr")) === 1);
    await click('[data-testid="format-chips"] [data-chip=".gguf"]');
    await click('[data-testid="quant-chips"] [data-chip="Q4_K_M"]');
    await waitFor("the Q4_K_M rows", async () => /70 files \(filtered from 74 files\)/.test(await text('[data-testid="page-status"]')));
    assert.equal(await count("tbody tr"), 50);
    await screenshot("filtered");
  });

  test("ticks on two pages are kept and started together; the page switches to Downloads", async () => {
    await click(row("model-03-Q4_K_M.gguf"));
    await click('[data-testid="page-next"]');
    await waitFor("page 2", async () => /Page 2 of 2/.test(await text('[data-testid="page-status"]')));
    assert.equal(await count("tbody tr"), 20);
    await click(row("model-60-Q4_K_M.gguf"));
    await waitFor("two ticks", async () => /^2 selected · /.test(await text('[data-testid="selection-status"]')));
    await screenshot("two-pages-ticked");
    await downloadAndLand();
    await waitFor("both files on disk", () => downloaded().length === 2, { timeout: 60000 });
    assert.deepEqual(downloaded(), ["model-03-Q4_K_M.gguf", "model-60-Q4_K_M.gguf"]);
    await settle();
    await screenshot("downloads");
  });

  test("the duplicate dialog: skip, rename and overwrite", async () => {
    await openDiscover();
    await click('[data-testid="quant-chips"] [data-chip="Q4_K_M"]');
    await waitFor("Q4_K_M rows", async () => /70 files \(filtered/.test(await text('[data-testid="page-status"]')));
    // model-03 and model-60 exist; model-10 does not. The batch goes by size: 03 clashes first.
    for (const p of ["model-03-Q4_K_M.gguf", "model-10-Q4_K_M.gguf"]) await click(row(p));
    await click('[data-testid="page-next"]');
    await click(row("model-60-Q4_K_M.gguf"));
    await click('[data-testid="download-selected"]');
    await dialogFor("model-03-Q4_K_M.gguf");
    await settle();
    await screenshot("duplicate-dialog");

    // Skip model-03; model-10 is started, then model-60 clashes.
    await click('[data-testid="duplicate-skip"]');
    await dialogFor("model-60-Q4_K_M.gguf");
    await settle();
    await screenshot("duplicate-dialog-again");
    await click('[data-testid="duplicate-rename"]');
    await waitFor("the Downloads page", async () => (await currentPage()) === "downloads");
    await waitFor("the new and the renamed file", () => downloaded().length === 4, { timeout: 60000 });
    assert.deepEqual(downloaded(), ["model-03-Q4_K_M.gguf", "model-10-Q4_K_M.gguf", "model-60-Q4_K_M (1).gguf", "model-60-Q4_K_M.gguf"]);
    // model-10 was sent once: the answer to the clash did not start it a second time.
    const resolves = (await hubLog()).filter((p) => p.includes("/resolve/main/model-10-"));
    assert.equal(resolves.length, 1, resolves.join("\n"));

    // Overwrite replaces exactly the clashing file.
    const target = join(dir, "model-03-Q4_K_M.gguf");
    const before = statSync(target).mtimeMs;
    await openDiscover();
    await click(row("model-03-Q4_K_M.gguf"));
    await click('[data-testid="download-selected"]');
    await dialogFor("model-03-Q4_K_M.gguf");
    await settle();
    await screenshot("duplicate-dialog-overwrite");
    await click('[data-testid="duplicate-overwrite"]');
    await waitFor("the Downloads page", async () => (await currentPage()) === "downloads");
    await waitFor("a fresh model-03", () => existsSync(target) && statSync(target).mtimeMs > before, { timeout: 60000 });
    assert.equal(statSync(target).size, files.find((f) => f.path === "model-03-Q4_K_M.gguf").size);
    assert.equal(downloaded().length, 4);
    await settle();
    await screenshot("after-overwrite");
  });
});

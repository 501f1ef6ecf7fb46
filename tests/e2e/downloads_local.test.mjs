// The Downloads and Local pages in the real program against the fake hub: cards from Downloading
// to Completed with live progress, pause and resume, cancel, retry, switch of source; then the
// Local page's listing, search, sort, rename, move, delete and digest.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { App, Desktop, startHub, fakeOpener, run, waitFor } from "./lib/harness.mjs";

const MiB = 1 << 20;
const HUB = "https://huggingface.co";


/** Mouse and keyboard through the page's own input pipeline (real events, not element.click()). */
function input(page, desktop) {
  // The element's middle once it stands still for two frames and is what a click there hits
  // (not a dialog fading out over it, nor a card on its way to another section).
  const centre = async (expr) => {
    const r = await waitFor(`element ${expr} at rest`, () =>
      page.evaluate(`(async () => { const el = ${expr}; if (!el) return null;
        el.scrollIntoView({ block: "nearest" });
        const a = el.getBoundingClientRect();
        await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
        const b = el.getBoundingClientRect();
        if (!b.width || !b.height || a.x !== b.x || a.y !== b.y || a.width !== b.width || a.height !== b.height) return null;
        const x = b.x + b.width / 2, y = b.y + b.height / 2, hit = document.elementFromPoint(x, y);
        return hit && (hit === el || el.contains(hit)) ? { x, y } : null; })()`),
    ).catch(async (e) => {
      await desktop.screenshot("downloads-local-missing-element.png");
      throw e;
    });
    return r;
  };
  // A click that did not reach its element (a card moved under the pointer between the look
  // and the press, as transfers end) is made again; one that did is not.
  let clicks = 0;
  const click = async (expr, button = "left") => {
    for (let i = 0; ; i++) {
      const { x, y } = await centre(expr);
      if (button === "right") {
        // A real right click of the X server, as a user makes it (the window has no frame, so
        // page coordinates start at its corner).
        const w = await desktop.mainWindow();
        await run("xdotool", ["mousemove", String(Math.round(w.x + x)), String(Math.round(w.y + y)), "click", "3"], { env: desktop.env });
        return;
      }
      const mark = ++clicks;
      await page.evaluate(`(() => { const el = ${expr};
        el?.addEventListener("click", () => { window.__clickReached = ${mark}; }, { once: true }); })()`);
      await page.send("Input.dispatchMouseEvent", { type: "mouseMoved", x, y });
      const buttons = 1;
      await page.send("Input.dispatchMouseEvent", { type: "mousePressed", x, y, button, buttons, clickCount: 1 });
      await page.send("Input.dispatchMouseEvent", { type: "mouseReleased", x, y, button, buttons: 0, clickCount: 1 });
      if ((await page.evaluate(`window.__clickReached === ${mark}`)) || i >= 2) return;
    }
  };
  const type = async (expr, text) => {
    await page.evaluate(`(() => { const el = ${expr}; el.focus(); el.select(); })()`);
    await page.send("Input.insertText", { text });
  };
  const key = async (key, code = key, keyCode = 13) => {
    await page.send("Input.dispatchKeyEvent", { type: "keyDown", key, code, windowsVirtualKeyCode: keyCode, text: key === "Enter" ? "\r" : undefined });
    await page.send("Input.dispatchKeyEvent", { type: "keyUp", key, code, windowsVirtualKeyCode: keyCode });
  };
  // Cards move between sections while transfers report: a click that landed on a card that
  // moved away is made again (the actions here may be sent twice without harm).
  const clickUntil = async (expr, what, done, timeout = 20000) => {
    for (let i = 0; ; i++) {
      await click(expr);
      try {
        return await waitFor(what, done, { timeout: i < 2 ? 3000 : timeout });
      } catch (e) {
        if (i >= 2) throw e;
      }
    }
  };
  // A right click that the page's own menu did not answer (the engine's menu opened, or the
  // list moved under the pointer) is closed with Escape and made again.
  const menuItem = async (target, item) => {
    for (let i = 0; ; i++) {
      await click(target, "right");
      try {
        await waitFor("the page's context menu", () => page.evaluate(`!!(${item})`), { timeout: 3000 });
        return click(item);
      } catch (e) {
        if (i >= 2) throw e;
        await run("xdotool", ["key", "Escape"], { env: desktop.env });
        await sleep(300);
      }
    }
  };
  return { click, clickUntil, type, key, menuItem };
}

const card = (name) =>
  `[...document.querySelectorAll('[data-testid="download-card"]')].find((c) => c.querySelector('[data-testid="card-filename"]')?.textContent === ${JSON.stringify(name)})`;
const inCard = (name, testid) => `${card(name)}?.querySelector('[data-testid="${testid}"]')`;
const byText = (selector, text) =>
  `[...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent.trim() === ${JSON.stringify(text)})`;
const nav = (page) => `document.querySelector('[data-testid="sidebar"] [data-page="${page}"]')`;
const row = (name) =>
  `[...document.querySelectorAll('[data-testid="local-row"]')].find((r) => r.querySelector('[data-testid="local-row-name"]')?.textContent === ${JSON.stringify(name)})`;

const shownStatus = (s) => (typeof s === "object" && s !== null && "Failed" in s ? "Failed" : s);

describe("Downloads and Local pages", { timeout: 600000 }, () => {
  let desktop, app, page, hub, mirror, opener, models, ui, sent;
  const step = async (name) => desktop.screenshot(`downloads-local-${name}.png`);
  const cardState = (name) =>
    page.evaluate(`(() => { const c = ${card(name)}; return c ? { status: c.dataset.status,
      percent: parseInt(c.querySelector('[data-testid="card-percent"]')?.textContent ?? "-1", 10),
      text: c.innerText } : null; })()`);

  before(async () => {
    hub = await startHub();
    mirror = await startHub();
    // Sizes order the batch: delta (fails), gamma (cancelled), beta (in a sub-folder) take the
    // three slots; alpha waits for delta's slot and is then paused and resumed.
    await hub.set({
      files: {
        "owner/repo/alpha.gguf": { size: 6 * MiB },
        // Slow enough that its card shows a speed and a time left.
        "owner/repo/sub/beta.gguf": { size: 5 * MiB, rate: 1 * MiB },
        "owner/repo/gamma.gguf": { size: 4 * MiB },
        "owner/repo/delta.gguf": { size: 2 * MiB },
      },
      faults: [{ kind: "status", code: 503, file: "owner/repo/delta.gguf" }],
    });
    // The transfers the test acts on, or watches mid-way, stay open at the hub until each step
    // is done, however fast the machine is.
    await hub.hold("owner/repo/alpha.gguf", 2 * MiB);
    await hub.hold("owner/repo/sub/beta.gguf", 1.5 * MiB);
    await hub.hold("owner/repo/gamma.gguf", 1 * MiB);
    // The other source only: epsilon is missing on the first hub.
    await mirror.set({ files: { "owner/repo/epsilon.gguf": { size: 1 * MiB } } });
    desktop = await Desktop.start();
    opener = fakeOpener();
    // Only the back-off is shortened (delta fails fast): a short idle timeout or stall window would
    // also fire on a loaded machine where no fault was asked for.
    const env = { HF_ENDPOINT: hub.url, BRISEL_TEST_BACKOFF_SCALE: "0.02", PATH: `${opener.dir}:${process.env.PATH}` };
    // The page's own saved settings (English, the download folder, the first hub as mirror) are
    // read when it starts. A reload leaves the debugging session without answers, so the first
    // start only stores them and the second one runs the test.
    app = await App.start(desktop, { env });
    page = await app.page();
    models = join(app.home, "models");
    mkdirSync(models, { recursive: true });
    await page.evaluate(`localStorage.setItem("kelvorn-settings", ${JSON.stringify(
      JSON.stringify({ language: "en-US", downloadDir: models, mirrorUrl: hub.url }),
    )}); true`);
    assert.deepEqual(await app.stop(), { code: 0, signal: null });
    app = await App.start(desktop, { home: app.home, instance: app.instance, env });
    page = await app.page();
    await waitFor("the sidebar in English", () =>
      page.evaluate("!!document.querySelector('[data-testid=sidebar]') && document.documentElement.lang === 'en-US'"));
    // A switch of source names the real hub; this test must not leave the machine, so the
    // page's calls are recorded and the real hub's address is pointed at the second fake hub.
    await page.evaluate(`(async () => {
      window.__sent = [];
      const native = await window.__BRISEL_BRIDGE__.native;
      const original = native.invoke.bind(native);
      native.invoke = (id, name, json) => {
        const args = JSON.parse(json);
        window.__sent.push({ name, args });
        if (name === "start_download_batch" && (args.mirrorUrl === ${JSON.stringify(HUB)} || args.mirrorUrl === "https://hf-mirror.com"))
          json = JSON.stringify({ ...args, mirrorUrl: ${JSON.stringify(mirror.url)} });
        return original(id, name, json);
      };
    })()`);
    sent = () => page.evaluate("window.__sent");
    ui = input(page, desktop);
  });

  const coreTasks = async () => {
    const r = await page.settle(`(b) => b.invoke("get_download_tasks")`);
    assert.equal(r.ok, true, JSON.stringify(r));
    return r.value;
  };
  const startBatch = async (repoId, saveDir, files) => {
    const r = await page.settle(`(b) => b.invoke("start_download_batch", { repoId: ${JSON.stringify(repoId)},
      files: ${JSON.stringify(files)}, saveDir: ${JSON.stringify(saveDir)}, mirrorUrl: ${JSON.stringify(hub.url)}, token: null })`);
    assert.equal(r.ok, true, JSON.stringify(r));
    return r.value;
  };
  // Every card of the list, drawn a screen at a time (only the rows on screen exist): the status
  // and name of each by task id, and the sections' headings.
  const allCards = () =>
    page.evaluate(`(async () => {
      const el = document.querySelector('[data-testid="main-content"]');
      if (!document.querySelector('[data-testid="downloads-page"]')) return { cards: {}, headings: {} };
      const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const cards = {}, headings = {};
      for (let top = 0; ; top += el.clientHeight / 2) {
        el.scrollTop = top;
        await frames();
        for (const c of document.querySelectorAll('[data-testid="download-card"]'))
          cards[c.dataset.taskId] = { status: c.dataset.status, name: c.querySelector('[data-testid="card-filename"]')?.textContent };
        for (const h of document.querySelectorAll('[data-testid^="section-"]')) headings[h.dataset.testid.slice(8)] = h.textContent;
        if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) break;
      }
      el.scrollTop = 0;
      await frames();
      return { cards, headings };
    })()`);

  after(async () => {
    await app?.stop();
    await desktop?.stop();
    app?.cleanup();
    opener?.cleanup();
    hub?.kill();
    mirror?.kill();
  });

  test("cards go from Downloading to Completed; pause, resume, cancel, retry, switch source", async () => {
    await ui.click(nav("downloads"));
    await waitFor("the empty state", () => page.evaluate(`!!document.querySelector('[data-testid="downloads-empty"]')`));
    // Centred in the page area, both ways.
    await waitFor("the empty state at rest", () => page.restingCentre(`document.querySelector('[data-testid="downloads-empty"] button')`));
    const off = await page.offsetInPageArea('[data-testid="downloads-empty"]');
    assert.ok(Math.abs(off.dx) <= 1 && Math.abs(off.dy) <= 1, `the empty state stands ${off.dx}, ${off.dy} px off the centre`);
    await step("0-empty");
    const r = await page.settle(`(b) => b.invoke("start_download_batch", {
      repoId: "owner/repo", saveDir: ${JSON.stringify(models)}, mirrorUrl: ${JSON.stringify(hub.url)}, token: null,
      files: [
        { filename: "alpha.gguf", size: ${6 * MiB} },
        { filename: "sub/beta.gguf", size: ${5 * MiB} },
        { filename: "gamma.gguf", size: ${4 * MiB} },
        { filename: "delta.gguf", size: ${2 * MiB} },
        { filename: "epsilon.gguf", size: ${1 * MiB} },
      ] })`);
    assert.equal(r.ok, true, JSON.stringify(r));

    // Live progress: beta's bar moves while it downloads, with its speed and time left shown
    // (an event without a speed, as the first after a start can be, shows neither).
    const first = await waitFor("beta downloading with its speed", async () => {
      const s = await cardState("sub/beta.gguf");
      return s?.status === "Downloading" && s.percent > 0 && s.percent < 100 && /B\/s\nETA /.test(s.text) ? s : null;
    });
    assert.match(first.text, new RegExp(`${hub.url.replace(/[.]/g, "\\.")}/owner/repo/resolve/main/sub/beta\\.gguf`));
    await step("1-progress");
    await hub.hold("owner/repo/sub/beta.gguf", 4 * MiB);
    await waitFor("beta further along", async () => (await cardState("sub/beta.gguf"))?.percent > first.percent);
    await hub.release("owner/repo/sub/beta.gguf");

    // Both failures land in the Failed section with their text.
    await waitFor("delta and epsilon failed, delta with its status code", async () => {
      const [d, e] = [await cardState("delta.gguf"), await cardState("epsilon.gguf")];
      return d?.status === "Failed" && /503/.test(d.text) && e?.status === "Failed";
    }, { timeout: 60000 });

    // Pause alpha, then resume it: its resumed transfer is held where the first one was.
    await waitFor("alpha downloading", async () => (await cardState("alpha.gguf"))?.status === "Downloading");
    await ui.clickUntil(inCard("alpha.gguf", "card-pause"), "alpha paused", async () => (await cardState("alpha.gguf"))?.status === "Paused");
    assert.ok(await page.evaluate(`!!document.querySelector('[data-testid="section-paused"]')`));
    await step("2-paused");
    await ui.clickUntil(inCard("alpha.gguf", "card-resume"), "alpha downloading again", async () => (await cardState("alpha.gguf"))?.status === "Downloading");

    // Cancel gamma: its card leaves the list and its partial file goes.
    await ui.clickUntil(inCard("gamma.gguf", "card-cancel"), "gamma gone", async () => (await cardState("gamma.gguf")) === null);

    // Retry delta once the hub serves it: the new task downloads to the same folder.
    await hub.set({ faults: [] });
    await step("3-failed");
    await ui.click(inCard("delta.gguf", "card-retry"));
    await waitFor("delta completed", async () => (await cardState("delta.gguf"))?.status === "Completed", { timeout: 60000 });

    // Switch epsilon to the other source: the page asks for the hub itself (the first fake hub
    // is a mirror here), and the file comes from the second one.
    await waitFor("epsilon offering the other source", async () => /Switch to Official/.test((await cardState("epsilon.gguf"))?.text));
    await ui.click(inCard("epsilon.gguf", "card-switch"));
    await waitFor("epsilon completed", async () => (await cardState("epsilon.gguf"))?.status === "Completed", { timeout: 60000 });
    // The first start is this test's own batch.
    const starts = (await sent()).filter((c) => c.name === "start_download_batch").slice(1);
    assert.deepEqual(starts.map((c) => [c.args.files[0].filename, c.args.mirrorUrl, c.args.saveDir]), [
      ["delta.gguf", hub.url, models],
      ["epsilon.gguf", HUB, models],
    ]);
    assert.ok((await mirror.log()).some((e) => e.path === "/owner/repo/resolve/main/epsilon.gguf"));

    await hub.release("owner/repo/alpha.gguf");
    await waitFor("all completed", async () =>
      (await cardState("alpha.gguf"))?.status === "Completed" && (await cardState("sub/beta.gguf"))?.status === "Completed",
    { timeout: 60000 });
    for (const name of ["alpha.gguf", "sub/beta.gguf", "delta.gguf", "epsilon.gguf"])
      assert.equal((await cardState(name)).percent, 100, JSON.stringify(await cardState(name)));
    assert.ok(existsSync(join(models, "sub", "beta.gguf")));
    assert.ok(!existsSync(join(models, "gamma.gguf")));
    await step("4-completed");

    // Open Folder hands the file's folder to the desktop.
    await ui.click(inCard("sub/beta.gguf", "card-open-folder"));
    await waitFor("the folder opened", () =>
      opener.opened().some((o) => o === join(models, "sub") || o === `file://${join(models, "sub")}`),
    ).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(opener.opened())}`);
    });
  });

  test("the Local page lists, searches, sorts, renames, moves, deletes and shows a digest", async () => {
    const names = () => page.evaluate(`[...document.querySelectorAll('[data-testid="local-row-name"]')].map((e) => e.textContent)`);
    await ui.click(nav("local"));
    await waitFor("four files", async () => (await names()).length === 4);
    await step("5-local");

    // Search by name, case ignored.
    await ui.type(`document.querySelector('[data-testid="local-search"]')`, "ALP");
    await waitFor("one match", async () => JSON.stringify(await names()) === '["alpha.gguf"]');
    await ui.type(`document.querySelector('[data-testid="local-search"]')`, "");
    await waitFor("all back", async () => (await names()).length === 4);

    // Size: largest first, then smallest first.
    await ui.click(`document.querySelector('[data-testid="sort-size"]')`);
    assert.deepEqual(await names(), ["alpha.gguf", "beta.gguf", "delta.gguf", "epsilon.gguf"]);
    await ui.click(`document.querySelector('[data-testid="sort-size"]')`);
    assert.deepEqual(await names(), ["epsilon.gguf", "delta.gguf", "beta.gguf", "alpha.gguf"]);

    // Rename: a name with "/" is refused with the reason; a plain one is applied.
    await ui.click(`${row("alpha.gguf")}.querySelector('[data-testid="local-row-rename"]')`);
    await ui.type(`document.querySelector('[data-testid="rename-input"]')`, "../alpha.gguf");
    await ui.key("Enter");
    await waitFor("the refusal", () => page.evaluate(`document.body.innerText.includes("A name cannot hold “/”")`));
    await step("6-rename-refused");
    await ui.type(`document.querySelector('[data-testid="rename-input"]')`, "alpha-v2.gguf");
    await ui.key("Enter");
    await waitFor("renamed", async () => (await names()).includes("alpha-v2.gguf"));
    assert.ok(existsSync(join(models, "alpha-v2.gguf")));
    // A right click must not land on the rename field while its dialog fades out (the click
    // also waits for its row to be what a click there hits).
    await waitFor("the rename dialog gone", () => page.evaluate(`!document.querySelector('[data-testid="rename-input"]') && !document.querySelector('[role="dialog"]')`));

    // Move beta out of its sub-folder through the context menu.
    await ui.menuItem(row("beta.gguf"), byText('[data-testid="context-menu"] button', "Move File To..."));
    const moved = join(models, "kept", "beta.gguf");
    await ui.type(`document.querySelector('[data-testid="move-input"]')`, moved);
    await step("7-move");
    await ui.click(`document.querySelector('[data-testid="move-confirm"]')`);
    await waitFor("moved", async () => page.evaluate(`${row("beta.gguf")}?.dataset.path === ${JSON.stringify(moved)}`));
    assert.ok(existsSync(moved));

    // Details with the digest of the bytes on disk.
    await ui.menuItem(row("delta.gguf"), byText('[data-testid="context-menu"] button', "File Details"));
    const digest = createHash("sha256").update(readFileSync(join(models, "delta.gguf"))).digest("hex");
    await waitFor("the digest", () => page.evaluate(`document.querySelector('[data-testid="file-details"]')?.innerText.includes(${JSON.stringify(digest)})`));
    await step("8-details");
    await ui.key("Escape", "Escape", 27);
    await waitFor("details closed", () => page.evaluate(`!document.querySelector('[data-testid="file-details"]')`));

    // Delete epsilon from its menu.
    await ui.menuItem(row("epsilon.gguf"), byText('[data-testid="context-menu"] button', "Delete"));
    await waitFor("deleted", async () => !(await names()).includes("epsilon.gguf"));
    assert.ok(!existsSync(join(models, "epsilon.gguf")));
    await step("9-deleted");
  });

  test("a new download of a file that failed takes the place of its Failed card", async () => {
    const dir = join(app.home, "again");
    mkdirSync(dir, { recursive: true });
    await hub.set({ files: {}, faults: [] });  // the file is missing on the hub: each start fails
    await ui.click(nav("downloads"));
    const ids = [];
    for (let i = 0; i < 3; i++) {
      const [id] = await startBatch("owner/gone", dir, [{ filename: "gone.gguf", size: 4096 }]);
      ids.push(id);
      await waitFor(`start ${i + 1} failed`, async () => shownStatus((await coreTasks()).find((t) => t.id === id)?.status) === "Failed");
      await waitFor(`start ${i + 1} shown once, as Failed`, async () => {
        const mine = Object.entries((await allCards()).cards).filter(([, c]) => c.name === "gone.gguf");
        return mine.length === 1 && mine[0][0] === id && mine[0][1].status === "Failed";
      });
    }
    // The native table keeps every one of them.
    assert.equal((await coreTasks()).filter((t) => t.filename === "gone.gguf").length, 3);
    await step("10-one-failed-card");
  });

  test("a storm of pause, resume and cancel leaves every card's status as the core holds it", async () => {
    const dir = join(app.home, "storm");
    mkdirSync(dir, { recursive: true });
    const names = Array.from({ length: 30 }, (_, i) => `s${String(i).padStart(2, "0")}.gguf`);
    // Every transfer waits at the hub after its first 64 KiB until the storm is over.
    await hub.set({
      files: Object.fromEntries(names.map((n) => [`owner/storm/${n}`, { size: 256 * 1024 }])),
      faults: [{ kind: "stall", at: 64 * 1024, until: "storm_over" }],
    });
    await ui.click(nav("downloads"));
    const ids = await startBatch("owner/storm", dir, names.map((filename) => ({ filename, size: 256 * 1024 })));
    assert.equal(ids.length, names.length);
    await waitFor("three transfers held", async () => (await coreTasks()).filter((t) => ids.includes(t.id) && t.status === "Downloading").length === 3);

    // Real clicks on the buttons on screen, 150 ms apart; each only when it is what a click at
    // its middle hits (a card that moved away is passed over).
    const clickEach = async (testid, limit = Infinity) => {
      const shown = await page.evaluate(`[...document.querySelectorAll('[data-testid="download-card"]')]
        .filter((c) => { const b = c.querySelector('[data-testid="${testid}"]'); if (!b) return false;
          const r = b.getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight; })
        .map((c) => c.dataset.taskId)`);
      let clicked = 0;
      for (const id of shown) {
        if (clicked >= limit) break;
        const at = await page.evaluate(`(() => {
          const b = document.querySelector('[data-testid="download-card"][data-task-id="${id}"] [data-testid="${testid}"]');
          if (!b) return null;
          const r = b.getBoundingClientRect(), x = r.x + r.width / 2, y = r.y + r.height / 2, hit = document.elementFromPoint(x, y);
          return hit && (hit === b || b.contains(hit)) ? { x, y } : null; })()`);
        if (!at) continue;
        for (const type of ["mouseMoved", "mousePressed", "mouseReleased"])
          await page.send("Input.dispatchMouseEvent", { type, x: at.x, y: at.y, button: "left", buttons: type === "mousePressed" ? 1 : 0, clickCount: 1 });
        clicked++;
        await sleep(150);
      }
      return clicked;
    };
    const throughBridge = (command) =>
      page.settle(`(b) => Promise.all(${JSON.stringify(ids)}.map((taskId) => b.invoke(${JSON.stringify(command)}, { taskId }).catch(() => null)))`);
    let cancels = 0;
    for (let round = 0; round < 4; round++) {
      await clickEach("card-pause");
      await clickEach("card-resume");
      await throughBridge("pause_download");
      await sleep(150);
      await throughBridge("resume_download");
      cancels += await clickEach("card-cancel", 2);
      // A click that met a card's trash button opened its dialog: closed again.
      await ui.key("Escape", "Escape", 27);
    }
    assert.ok(cancels > 0, "no Cancel button was met");
    await step("11-storm");

    // The transfers go on to their end, and three paused ones are resumed to theirs; then every
    // task is told "paused" once more (the command does it for a task in any state, final ones too).
    await hub.set({ storm_over: true });
    const idle = async () => {
      const core = (await coreTasks()).filter((t) => ids.includes(t.id));
      return core.every((t) => !["Pending", "Downloading", "Verifying"].includes(t.status)) ? core : null;
    };
    const settled = await waitFor("nothing running", idle, { timeout: 180000, interval: 500 });
    const resumed = settled.filter((t) => t.status === "Paused").slice(0, 3).map((t) => t.id);
    for (const taskId of resumed) {
      const r = await page.settle(`(b) => b.invoke("resume_download", { taskId: ${JSON.stringify(taskId)} })`);
      assert.equal(r.ok, true, JSON.stringify(r));
    }
    await waitFor("the resumed ones completed", async () =>
      (await coreTasks()).filter((t) => resumed.includes(t.id) && t.status === "Completed").length === resumed.length, { timeout: 60000 });
    await throughBridge("pause_download");
    let last;
    try {
      await waitFor("every card as the core holds it", async () => {
        const core = (await coreTasks()).filter((t) => ids.includes(t.id));
        const { cards, headings } = await allCards();
        const want = Object.fromEntries(core.filter((t) => t.status !== "Cancelled").map((t) => [t.id, shownStatus(t.status)]));
        const got = Object.fromEntries(Object.entries(cards).filter(([id]) => ids.includes(id)).map(([id, c]) => [id, c.status]));
        const paused = core.filter((t) => t.status === "Paused").length;
        last = { want, got, paused, heading: headings.paused };
        return JSON.stringify(Object.entries(want).sort()) === JSON.stringify(Object.entries(got).sort()) &&
          (paused === 0 ? headings.paused === undefined : headings.paused === `Paused (${paused})`);
      }, { timeout: 20000, interval: 500 });
    } catch (e) {
      throw new Error(`${e.message}: ${JSON.stringify(last)}`);
    }
    const final = (await coreTasks()).filter((t) => ids.includes(t.id)).map((t) => shownStatus(t.status));
    for (const state of ["Cancelled", "Completed", "Paused"]) assert.ok(final.includes(state), `no task ended ${state}: ${JSON.stringify(final)}`);
    await step("12-after-storm");
  });
});

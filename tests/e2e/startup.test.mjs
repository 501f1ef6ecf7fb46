// Start-up paths that end early or change what the engine is allowed: a second start while
// the first has no window yet, a shell that cannot be built, and remote debugging kept off.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { App, Desktop, SlowDisk, freePort, portOpen, startHub, waitFor } from "./lib/harness.mjs";

const HOLD_NAME = `
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind("\\0" + sys.argv[1])
s.listen(4)
print("listening", flush=True)
c, _ = s.accept()
print("got %r" % c.recv(64).decode(), flush=True)
time.sleep(60)
`;

describe("start-up", { timeout: 360000 }, () => {
  let desktop;
  before(async () => {
    desktop = await Desktop.start();
  });
  after(async () => {
    await desktop?.stop();
  });

  test("a second start while the first instance has no window yet exits 0 and shows nothing", async () => {
    // The first instance, still starting: it holds the name but answers nobody yet. (Python,
    // since Node cannot bind an abstract socket name of an exact length.)
    const instance = `KelvornBriselE2E_nowindow_${process.pid}`;
    const owner = spawn("python3", ["-c", HOLD_NAME, instance], { stdio: ["ignore", "pipe", "inherit"] });
    let heard = "";
    owner.stdout.on("data", (d) => (heard += d));
    await waitFor("the name held", () => heard.startsWith("listening\n"));
    try {
      const app = await App.start(desktop, { instance, debug: false });
      const end = await app.child.exitWithin(15000);
      assert.deepEqual(end, { code: 0, signal: null });
      await waitFor("the request", () => heard.includes("got 'show\\n'"));
      assert.equal(await desktop.mainWindow(), null);
      // The guard comes first: this process made no log at all.
      assert.equal(existsSync(app.logPath), false);
      app.cleanup();
    } finally {
      owner.kill();
    }
  });

  test("a shell that cannot be built ends the process with code 1 and an ERROR entry", async () => {
    const app = await App.start(null, { debug: false, env: { DISPLAY: undefined, WAYLAND_DISPLAY: undefined, QT_QPA_PLATFORM: "xcb" } });
    const end = await app.child.exitWithin(30000);
    assert.deepEqual(end, { code: 1, signal: null });
    assert.match(app.log(), /ERROR kelvorn_brisel_lib: Failed to run application: /);
    app.cleanup();
  });

  test("remote debugging stays off unless QTWEBENGINE_REMOTE_DEBUGGING is set", async () => {
    const [p1, p2] = [await freePort(), await freePort()];
    const app = await App.start(desktop, {
      debug: false,
      env: { QTWEBENGINE_CHROMIUM_FLAGS: `--remote-debugging-port=${p2} --disable-gpu` },
      args: ["--webEngineArgs", `--remote-debugging-port=${p1}`],
    });
    try {
      await waitFor("the window", () => desktop.mainWindow(), { timeout: 30000 });
      await waitFor("the page loaded", () => /Start-up recovery and proxy settings done/.test(app.log()));
      await sleep(1500);
      assert.equal(await portOpen(p1), false);
      assert.equal(await portOpen(p2), false);
      assert.doesNotMatch(app.log(), /Remote debugging server started/);
      assert.match(app.log(), new RegExp(`Remote debugging flag ignored: --remote-debugging-port=${p1}`));
      assert.match(app.log(), new RegExp(`Remote debugging flag ignored: --remote-debugging-port=${p2}`));
    } finally {
      assert.deepEqual(await app.stop(), { code: 0, signal: null });  // SIGTERM quits cleanly
      app.cleanup();
    }
  });

  test("the page's local storage outlives a restart", async () => {
    const first = await App.start(desktop);
    const page = await first.page();
    await page.evaluate(`localStorage.setItem("kelvorn-settings", JSON.stringify({ language: "de" })); true`);
    await page.send("Runtime.evaluate", { expression: `window.__BRISEL_BRIDGE__.invoke("exit_app"); 1` }).catch(() => {});
    assert.deepEqual(await first.child.exitWithin(15000), { code: 0, signal: null });
    first.cdp.close();
    const again = await App.start(desktop, { home: first.home, instance: first.instance });
    try {
      const page2 = await again.page();
      assert.equal(await page2.evaluate(`localStorage.getItem("kelvorn-settings")`), '{"language":"de"}');
    } finally {
      await again.stop();
      again.cleanup();
    }
  });

  test("tasks the recovery brings back after the page's first look at the list are shown without a reload", async (t) => {
    const why = SlowDisk.whyNot();
    if (why) return t.skip(why);
    const disk = await SlowDisk.mount();
    const hub = await startHub();
    const files = Array.from({ length: 8 }, (_, i) => `r${i}.gguf`);
    let first, again;
    try {
      // Every transfer stops after its first bytes and waits there (until the program ends).
      await hub.set({
        files: Object.fromEntries(files.map((f) => [`owner/repo/${f}`, { size: 65536 }])),
        faults: [{ kind: "stall", at: 1024 }],
      });
      const env = { HF_ENDPOINT: hub.url };
      first = await App.start(desktop, { env });
      // The core searches its stored download folder at start: the slow disk.
      const config = join(first.env.XDG_CONFIG_HOME, "com.kelvorn.brisel");
      mkdirSync(config, { recursive: true });
      writeFileSync(join(config, "brisel_config.json"), JSON.stringify({ download_dir: disk.path }));
      const page = await first.page();
      await page.evaluate(`localStorage.setItem("kelvorn-settings", JSON.stringify({ language: "en-US" })); true`);
      const started = await page.settle(`(b) => b.invoke("start_download_batch", { repoId: "owner/repo",
        files: ${JSON.stringify(files.map((filename) => ({ filename, size: 65536 })))},
        saveDir: ${JSON.stringify(disk.path)}, mirrorUrl: null, token: null })`);
      assert.equal(started.ok, true, JSON.stringify(started));
      await waitFor("three transfers held at the hub", async () => (await hub.log()).filter((e) => e.path.includes("/resolve/")).length >= 3);
      assert.deepEqual(await first.stop(), { code: 0, signal: null });
      // The quit wrote every unfinished download's side file.
      const sideFiles = () => readdirSync(join(disk.root, "source")).filter((n) => n.endsWith(".part.meta"));
      assert.equal(sideFiles().length, files.length);

      // Started again with the recovery held at its first side file: the page lists the tasks
      // (none yet) and shows its empty state.
      await disk.holdOpens(".part.meta");
      again = await App.start(desktop, { home: first.home, instance: first.instance, env });
      const page2 = await again.page();
      await page2.press(`document.querySelector('[data-testid="sidebar"] [data-page="downloads"]')`);
      await waitFor("the recovery held", () => disk.held().some((p) => p.endsWith(".part.meta")));
      await waitFor("the page's first look at the list answered, and nothing shown", () =>
        page2.evaluate(`(async () => { const b = window.__BRISEL_BRIDGE__; await b.native;
          return b.pending.size === 0 && !!document.querySelector('[data-testid="downloads-empty"]'); })()`));
      const none = await page2.settle(`(b) => b.invoke("get_download_tasks")`);
      assert.deepEqual(none, { ok: true, value: [] });
      await page2.evaluate(`window.__sameDocument = true`);

      disk.release();
      await waitFor("every recovered task counted and grouped as Paused", () =>
        page2.evaluate(`document.querySelector('[data-testid="downloads-badge"]')?.textContent === "${files.length}" &&
          document.querySelector('[data-testid="section-paused"]')?.textContent === "Paused (${files.length})"`),
      { timeout: 30000 });
      const shown = await page2.evaluate(`[...document.querySelectorAll('[data-testid="download-card"]')].map((c) => c.dataset.status)`);
      assert.ok(shown.length > 0 && shown.every((s) => s === "Paused"), JSON.stringify(shown));
      assert.equal(await page2.evaluate(`window.__sameDocument === true`), true, "the page was reloaded");
      assert.match(again.log(), /Recovery complete total=8 recovered=8 skipped=0/);
      await desktop.screenshot("startup-recovered-cards.png");
    } finally {
      disk.release();
      await first?.stop();
      await again?.stop();
      first?.cleanup();
      hub.kill();
      await disk.unmount();
    }
  });

  test("a quit waits until the page's last local-storage write is on the disk", async (t) => {
    const why = SlowDisk.whyNot();
    if (why) return t.skip(why);
    // The web engine's data folder on a disk whose local-storage writes can be held.
    const disk = await SlowDisk.mount();
    let first, again;
    try {
      const env = { XDG_DATA_HOME: disk.path };
      first = await App.start(desktop, { env });
      const page = await first.page();
      await disk.hold("Local Storage");
      // The engine commits local storage lazily; this write is still in memory at the quit.
      await page.evaluate(`localStorage.setItem("kelvorn-settings", JSON.stringify({ maxRetries: 6 })); true`);
      first.cdp.close();
      first.child.proc.kill("SIGTERM");
      first.child.exited.then((e) => (first.exit = e));
      await waitFor("the held write", () => {
        if (first.child.done) throw new Error(`the program ended (${JSON.stringify(first.exit)}) before it wrote its local storage`);
        return disk.held().some((p) => p.includes("/Local Storage/"));
      }, { timeout: 15000 });
      assert.equal(await first.child.exitWithin(1500), null, "the program ended before its storage write was done");
      disk.release();
      assert.deepEqual(await first.child.exitWithin(15000), { code: 0, signal: null });
      again = await App.start(desktop, { home: first.home, instance: first.instance, env });
      const page2 = await again.page();
      assert.equal(await page2.evaluate(`localStorage.getItem("kelvorn-settings")`), '{"maxRetries":6}');
    } finally {
      await first?.stop();
      await again?.stop();
      first?.cleanup();
      await disk.unmount();
    }
  });
});

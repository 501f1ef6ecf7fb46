// The title bar, its menu and dialogs, the Settings page and the model library, in the real
// program against the fake hub and its maker's service routes. One program run does the work;
// a second run on the same home shows what survived.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync, existsSync, readdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { App, Desktop, startHub, fakeOpener, run, waitFor } from "./lib/harness.mjs";


const TOKEN = `hf_${"a1B2".repeat(8)}`;
const REPO = "Qwen/Qwen2.5-32B-Instruct";

describe("title bar, settings and library", { timeout: 420000 }, () => {
  let desktop, app, page, hub, opener;
  const xdo = (...args) => run("xdotool", args.map(String), { env: desktop.env });

  // Page helpers: elements by test id, clicks and typing through the remote debugging protocol.
  const q = (id) => `document.querySelector('[data-testid="${id}"]')`;
  const exists = (id) => page.evaluate(`!!${q(id)}`);
  const text = (id) => page.evaluate(`${q(id)}?.textContent ?? null`);
  // Scrolled into view only when needed: scrolling the page closes an open select list.
  async function centre(expr) {
    return page.evaluate(`(() => { const el = ${expr}; if (!el) return null; el.scrollIntoViewIfNeeded(true);
      const r = el.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`);
  }
  async function clickAt({ x, y }, clickCount = 1) {
    await page.send("Input.dispatchMouseEvent", { type: "mouseMoved", x, y });
    await page.send("Input.dispatchMouseEvent", { type: "mousePressed", x, y, button: "left", clickCount });
    await page.send("Input.dispatchMouseEvent", { type: "mouseReleased", x, y, button: "left", clickCount });
  }
  async function click(id) {
    const at = await waitFor(`[${id}]`, () => centre(q(id)));
    await clickAt(at);
  }
  // Pressed only once it has come to rest (a page slides in when shown).
  async function clickText(selector, label) {
    const expr = `[...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent.trim() === ${JSON.stringify(label)})`;
    await page.press(expr, { scroll: "if-needed", timeout: 20000 });
  }
  // Focused directly (a click could land on a list still fading out above the field), and
  // typed again should a closing list take the focus back in between.
  async function typeInto(id, value) {
    for (let attempt = 0; ; attempt++) {
      const focus = `(() => { const el = ${q(id)}; if (!el) return false; el.focus(); return document.activeElement === el; })()`;
      await waitFor(`[${id}]`, () => page.evaluate(focus));
      await sleep(150);
      if (await page.evaluate(`document.activeElement === ${q(id)}`)) {
        // The typed text replaces the selection at once, as a paste would.
        await page.evaluate(`${q(id)}.select()`);
        if (value) await page.send("Input.insertText", { text: value });
        else await press("Backspace", "Backspace", 8);
        if ((await page.evaluate(`${q(id)}.value`)) === value) return;
      }
      if (attempt >= 2) throw new Error(`could not type into ${id}`);
      if (await page.evaluate(`!!document.querySelector('[role="listbox"]')`)) await press("Escape", "Escape", 27);
    }
  }
  // Key by key at the end of the field, as a user types: every text on the way reaches the page.
  async function typeKeys(id, more, whole) {
    const focus = `(() => { const el = ${q(id)}; if (!el) return false; el.focus(); el.setSelectionRange(el.value.length, el.value.length); return document.activeElement === el; })()`;
    await waitFor(`[${id}]`, () => page.evaluate(focus));
    for (const ch of more) await page.send("Input.insertText", { text: ch });
    assert.equal(await page.evaluate(`${q(id)}.value`), whole);
  }
  async function press(key, code, keyCode) {
    // Enter needs its character for a form's implicit submission.
    const text = key === "Enter" ? { text: "\r" } : {};
    await page.send("Input.dispatchKeyEvent", { type: "keyDown", key, code, windowsVirtualKeyCode: keyCode, ...text });
    await page.send("Input.dispatchKeyEvent", { type: "keyUp", key, code, windowsVirtualKeyCode: keyCode });
  }
  // Menus and select lists animate in: click an entry once it stands still, until it is taken.
  async function pick(open, entryExpr, gone) {
    for (let attempt = 0; ; attempt++) {
      if (!(await page.evaluate(`!!(${entryExpr})`))) await open();
      await waitFor("the entry", () => page.evaluate(`!!(${entryExpr})`));
      await sleep(300);
      const at = await centre(entryExpr);
      if (at) await clickAt(at);
      try {
        return await waitFor("the entry taken", gone, { timeout: 2000 });
      } catch (e) {
        if (attempt >= 2) throw e;
      }
    }
  }
  async function menu(item) {
    await pick(() => click("menu-button"), q(item), async () => !(await exists("title-menu")));
  }
  async function choose(select, label) {
    const option = `[...document.querySelectorAll('[role="option"]')].find((e) => e.textContent.trim() === ${JSON.stringify(label)})`;
    await pick(() => click(select), option, async () => !(await page.evaluate(`!!document.querySelector('[role="listbox"]')`)));
  }
  const toasts = () => page.evaluate(`[...document.querySelectorAll("li")].map((l) => l.textContent)`);
  const config = () => {
    const path = join(app.env.XDG_CONFIG_HOME, "com.kelvorn.brisel", "brisel_config.json");
    return existsSync(path) ? JSON.parse(readFileSync(path, "utf8")) : {};
  };
  async function showPage(id) {
    const at = await waitFor(`the sidebar entry ${id}`, () => centre(`document.querySelector('[data-testid="sidebar"] [data-page="${id}"]')`));
    await clickAt(at);
  }
  // The Qt file dialog is a window of its own: once it has the focus, type a path into its
  // name field and accept (real key events, which go to the focused window).
  async function answerFileDialog(title, path) {
    const dlg = await waitFor("the file dialog", async () => (await desktop.windowsByName(new RegExp(`^${title}`)))[0]);
    const wid = parseInt(dlg.id, 16);
    await waitFor("the dialog focused", async () => {
      await xdo("windowactivate", "--sync", wid);
      await sleep(200);
      return (await xdo("getactivewindow")).stdout.trim() === String(wid);
    });
    await xdo("key", "ctrl+a");
    await xdo("type", "--delay", "5", path);
    await sleep(200);
    await xdo("key", "Return");
    await waitFor("the dialog closed", async () => (await desktop.windowsByName(new RegExp(`^${title}`))).length === 0);
  }

  // The window repaints a moment after the page changed: let it catch up before the picture.
  const snap = async (name) => {
    await sleep(500);
    return desktop.screenshot(name);
  };

  // A failing step leaves a picture of the screen behind.
  const shot = (name, fn) => async () => {
    try {
      await fn();
    } catch (e) {
      await desktop.screenshot(`chrome-failed-${name}.png`).catch(() => {});
      throw e;
    }
  };

  before(async () => {
    hub = await startHub();
    await hub.set({
      whoami: { tokens: { [TOKEN]: { name: "alice", fullname: "Alice Example", email: "alice@example.org" } } },
      repos: { [REPO]: { entries: [{ type: "file", path: "qwen-q4_k_m.gguf", size: 1234567, oid: "1" }] } },
    });
    desktop = await Desktop.start();
    opener = fakeOpener();
    app = await App.start(desktop, {
      env: {
        PATH: `${opener.dir}:${process.env.PATH}`,
        HF_ENDPOINT: hub.url,
        BRISEL_SERVICE_URL: `${hub.url}/api/v1/public`,
        // The built-in sources are real hosts: their probes end at a closed loopback proxy.
        HTTPS_PROXY: "http://127.0.0.1:9",
        HTTP_PROXY: "http://127.0.0.1:9",
        NO_PROXY: "127.0.0.1,localhost",
      },
    });
    page = await app.page();
    await waitFor("the title bar", () => exists("menu-button"));
  });

  after(async () => {
    await app?.stop();
    await desktop?.stop();
    app?.cleanup();
    opener?.cleanup();
    hub?.kill();
  });

  test("the title bar moves the window after a hold and maximises on a double click", shot("drag", async () => {
    const start = await waitFor("the window", () => desktop.mainWindow());
    const spacer = await centre(q("titlebar-spacer"));
    const at = { x: start.x + Math.round(spacer.x), y: start.y + Math.round(spacer.y) };
    // A short press moves nothing.
    await xdo("mousemove", at.x, at.y, "mousedown", 1);
    await sleep(80);
    await xdo("mouseup", 1);
    await xdo("mousemove", at.x + 40, at.y + 40);
    await sleep(400);
    assert.equal((await desktop.mainWindow()).x, start.x);
    // Held past 200 ms, the window follows the pointer. The pointer travels only once the page
    // has asked for the move (on a loaded machine the hold's timer can fire late), and the
    // window is read once it has come to rest.
    await page.evaluate(`(async () => {
      window.__drags = 0;
      const native = await window.__BRISEL_BRIDGE__.native;
      const original = native.invoke.bind(native);
      native.invoke = (id, name, json) => {
        if (name === "start_window_drag") window.__drags++;
        return original(id, name, json);
      };
      return true;
    })()`);
    const heldDrag = async (from, dx, dy) => {
      const asked = await page.evaluate("window.__drags");
      const before = await desktop.mainWindow();
      await xdo("mousemove", from.x, from.y, "mousedown", 1);
      await waitFor("the move asked for", async () => (await page.evaluate("window.__drags")) > asked);
      await sleep(150);
      for (const step of [1, 2, 3]) {
        await xdo("mousemove", from.x + (step * dx) / 3, from.y + (step * dy) / 3);
        await sleep(120);
      }
      await xdo("mouseup", 1);
      return waitFor("the window moved and at rest", async () => {
        const w = await desktop.mainWindow();
        await sleep(150);
        const again = await desktop.mainWindow();
        return w.x !== before.x && w.x === again.x && w.y === again.y ? again : null;
      });
    };
    const moved = await heldDrag(at, 90, 60);
    assert.deepEqual([moved.x - start.x, moved.y - start.y], [90, 60]);
    await snap("chrome-moved.png");

    // A double click toggles maximise once; a second one restores.
    const bar = { x: moved.x + Math.round(spacer.x), y: moved.y + Math.round(spacer.y) };
    await xdo("mousemove", bar.x, bar.y, "click", "--repeat", 2, "--delay", 80, 1);
    await waitFor("maximised", async () => (await page.settle(`(b) => b.appWindow.isMaximized()`)).value === true);
    await sleep(600);
    assert.equal((await page.settle(`(b) => b.appWindow.isMaximized()`)).value, true, "toggled exactly once");
    await waitFor("the restore tooltip", async () => (await page.evaluate(`document.querySelector(".max-btn").title`)) === "Restore");
    await snap("chrome-maximised.png");
    await xdo("mousemove", 700, 28, "click", "--repeat", 2, "--delay", 80, 1);
    await waitFor("restored", async () => (await page.settle(`(b) => b.appWindow.isMaximized()`)).value === false);
    await waitFor("the maximise tooltip", async () => (await page.evaluate(`document.querySelector(".max-btn").title`)) === "Maximize");
    // Back where it was before the maximise, and a held drag moves it by the pointer's travel.
    // The way back up keeps it inside the screen: openbox holds a window's edge at the screen's
    // edge for its first 20 px past it, whoever moves it.
    const restored = await waitFor("the restored window", async () => {
      const w = await desktop.mainWindow();
      return w.width < 1400 ? w : null;
    });
    assert.deepEqual([restored.x, restored.y], [moved.x, moved.y]);
    const grip = { x: restored.x + Math.round(spacer.x), y: restored.y + Math.round(spacer.y) };
    const back = await heldDrag(grip, -90, -60);
    assert.deepEqual([back.x - restored.x, back.y - restored.y], [-90, -60]);
  }));

  test("the update dialog answers, and a failing service shows its text", shot("update", async () => {
    await hub.set({ update: { json: { success: true, data: { has_update: true, latest_version: "0.2.0", release_notes: "Faster <b>downloads</b>", is_required: true } } } });
    await menu("menu-update");
    await waitFor("the new version", async () => /New version \u20660\.2\.0\u2069 available!/.test(await text("update-body")));
    const body = await text("update-body");
    assert.match(body, /Faster <b>downloads<\/b>/, "notes shown as text");
    assert.match(body, /This update is required\./);
    await snap("chrome-update.png");
    await clickText('[data-testid="update-dialog"] button', "Close");
    await waitFor("closed", async () => !(await exists("update-dialog")));

    await hub.set({ update: { status: 503 } });
    await menu("menu-update");
    await waitFor("the failure toast", async () => (await toasts()).some((t) => t.includes("Server error: HTTP 503")));
    await waitFor("the dialog closed", async () => !(await exists("update-dialog")));
  }));

  test("the feedback dialog checks its fields, sends, and keeps them on a failure", shot("feedback", async () => {
    await menu("menu-feedback");
    await typeInto("feedback-title", "   ");
    await click("feedback-submit");
    await waitFor("the required text", async () => (await text("feedback-error")) === "Title and details are required");

    await hub.set({ feedback: { status: 500, raw: "Internal error" } });
    await typeInto("feedback-title", " Slow start ");
    await typeInto("feedback-details", "It takes \"long\"\nto open.");
    await click("feedback-submit");
    await waitFor("the server's text", async () => (await text("feedback-error")) === "Server error (HTTP 500): Internal error");
    assert.equal(await page.evaluate(`${q("feedback-title")}.value`), " Slow start ");
    await snap("chrome-feedback-failed.png");

    await hub.set({ feedback: { json: { success: true, data: { message: "Thanks" } } } });
    await click("feedback-submit");
    await waitFor("the success toast", async () => (await toasts()).some((t) => t.includes("Feedback submitted successfully!")));
    await waitFor("the dialog closed", async () => !(await exists("feedback-dialog")));
    const received = await (await fetch(`${hub.url}/__service/received`)).json();
    const last = JSON.parse(received.at(-1));
    assert.deepEqual([last.title, last.description, last.version, "email" in last], [" Slow start ", "It takes \"long\"\nto open.", "0.1.0", false]);
  }));

  test("the about dialog shows the version and opens its links in the browser", shot("about", async () => {
    await menu("menu-about");
    await waitFor("the about dialog", () => exists("about-dialog"));
    const body = await text("about-dialog");
    assert.match(body, /About Kelvorn Brisel/);
    assert.match(body, /Version 0\.1\.0/);
    assert.match(body, new RegExp(String(new Date().getFullYear())));
    await snap("chrome-about.png");
    await clickText('[data-testid="about-dialog"] button', "Terms of Service");
    await waitFor("the opened address", () => opener.opened().some((u) => u.endsWith("/tos")));
    await press("Escape", "Escape", 27);
    await waitFor("closed", async () => !(await exists("about-dialog")));
  }));

  test("importing a side file puts a paused task on the Downloads page", shot("import", async () => {
    const dir = join(app.home, "elsewhere");
    mkdirSync(dir, { recursive: true });
    // Side files carry the task id of the download that wrote them.
    const oldId = "0c6f2d9e-5b1a-4c3e-9f70-2a8d4e6b1c05";
    writeFileSync(join(dir, `${oldId}.part`), Buffer.alloc(1000, 7));
    const meta = join(dir, `${oldId}.part.meta`);
    writeFileSync(meta, JSON.stringify({
      schema_version: 1, downloaded_bytes: 1000, total_size: 5000, final_path: join(dir, "imported.gguf"),
      part_path: join(dir, `${oldId}.part`), sha256_expected: null, repo_id: "owner/repo", filename: "imported.gguf",
    }, null, 2));
    await menu("menu-import");
    await answerFileDialog("Import Unfinished Download", meta);
    const seen = new Set();
    await waitFor("the import toast", async () => {
      const list = await toasts();
      list.forEach((t) => seen.add(t));
      return list.some((t) => /^Imported \u2068imported\.gguf\u2069$/.test(t));
    }).catch((e) => {
      throw new Error(`${e.message}; toasts seen: ${JSON.stringify([...seen])}`);
    });
    assert.equal(await page.evaluate(`document.querySelector('[data-testid="page-title"]').textContent`), "Downloads");
    const tasks = (await page.settle(`(b) => b.invoke("get_download_tasks")`)).value;
    assert.deepEqual(tasks.map((t) => [t.filename, t.status, t.downloaded_size]), [["imported.gguf", "Paused", 1000]]);
    await waitFor("the paused card", () => page.evaluate(`document.querySelector("main")?.textContent.includes("imported.gguf")`));
    await snap("chrome-imported.png");
  }));

  test("settings reach brisel_config.json; bad input is refused with a message", shot("settings", async () => {
    await showPage("settings");
    await waitFor("the settings page", () => exists("settings-page"));

    // Mirror: a malformed address stays in the field with its message; a good one is stored.
    await choose("mirror-select", "Custom");
    await typeInto("mirror-custom", "127.0.0.1 :8080");
    await waitFor("the mirror message", () => exists("mirror-error"));
    assert.equal(config().mirror_url ?? null, null);
    await typeInto("mirror-custom", hub.url);
    await waitFor("stored", () => config().mirror_url === hub.url);
    assert.equal(await exists("mirror-error"), false);

    // Latency test: the official entry is the hub in use (the fake hub, also the custom mirror
    // here) and is named by its host; the public mirror fails at the closed proxy.
    // (Each source's name is isolated in its "label: value" text.)
    await click("speed-test");
    const items = await waitFor("three results", async () => {
      const list = await page.evaluate(`[...document.querySelectorAll('[data-testid="latency"]')].map((e) => [e.textContent.replace(/^\\u2068/, "").replace(/\\u2069(?=:)/, ""), e.dataset.fastest, getComputedStyle(e).color])`);
      return list.length === 3 && !(await page.evaluate(`${q("speed-test")}.disabled`)) ? list : null;
    }, { timeout: 30000 });
    assert.equal(items[0][0].replace(/\d+ms$/, "N"), `Official (\u2066${new URL(hub.url).host}\u2069): N`);
    assert.match(items[1][0], /^hf-mirror\.com: failed$/);
    assert.match(items[2][0], /^Custom: \d+ms$/);
    assert.equal(items[1][1], "false");
    const fastest = items.findIndex((i) => i[1] === "true");
    assert.ok(fastest === 0 || fastest === 2, "one of the two answers is the fastest");
    assert.notEqual(items[fastest][2], items[1][2], "the fastest in green");
    await snap("chrome-latency.png");

    // Proxy: a scheme survives editing the port; a port out of range is never stored.
    await click("proxy-switch");
    await waitFor("proxy rows", () => exists("proxy-http-address"));
    await typeInto("proxy-http-address", "http://127.0.0.1");
    await typeInto("proxy-http-port", "3128");
    await waitFor("stored", () => config().proxy_http === "http://127.0.0.1:3128" && config().proxy_enabled === true);
    await typeInto("proxy-http-port", "70000");
    await waitFor("the port message", () => exists("proxy-http-error"));
    await sleep(300);
    assert.equal(config().proxy_http, "http://127.0.0.1:3128");
    await typeInto("proxy-http-port", "8080");
    await waitFor("stored", () => config().proxy_http === "http://127.0.0.1:8080");
    // The bypass list shown when the proxy was switched on reached the native side with it.
    assert.equal(config().proxy_no_proxy, "localhost, 127.0.0.1, *.hf-mirror.com");
    // Typed key by key, an address passes through texts the native side would refuse
    // ("socks5://", a scheme and no host): they show under the field, are not sent, and no
    // refusal comes as a toast. Before them, "socks5:/" is a host of that name and a lone
    // slash, and is sent.
    await typeKeys("proxy-https-address", "socks5://", "socks5://");
    await waitFor("the address message", () => exists("proxy-https-error"));
    await sleep(300);
    assert.equal(config().proxy_https, "socks5:/");
    await typeKeys("proxy-https-address", "127.0.0.1:3129", "socks5://127.0.0.1:3129");
    await waitFor("stored", () => config().proxy_https === "socks5://127.0.0.1:3129");
    assert.ok(!(await exists("proxy-https-error")));
    // A scheme in capitals is the scheme; a "\" before an "@" (which the transfer library would
    // read as the start of the host after it) is refused at once.
    await typeInto("proxy-https-address", "HTTPS://127.0.0.1");
    await waitFor("stored", () => config().proxy_https === "HTTPS://127.0.0.1");
    await typeInto("proxy-https-address", "http://127.0.0.4:1\\@127.0.0.3");
    await waitFor("the address message", () => exists("proxy-https-error"));
    await sleep(300);
    assert.equal(config().proxy_https, "HTTPS://127.0.0.1");
    assert.deepEqual((await toasts()).filter((t) => /proxy/i.test(t)), []);
    await typeInto("proxy-https-address", "");
    await waitFor("cleared", () => !config().proxy_https);

    // Folder: one that takes no file is refused with its reason; a writable one is stored.
    await click("choose-dir");
    await answerFileDialog("Select", "/proc");
    await waitFor("the refusal", async () => (await toasts()).some((t) => t.includes("The folder \u2068/proc\u2069 cannot be written to")));
    assert.equal(config().download_dir ?? null, null);
    const models = join(app.home, "models");
    mkdirSync(models, { recursive: true });
    await click("choose-dir");
    await answerFileDialog("Select", models);
    await waitFor("stored", () => config().download_dir === models);
    assert.equal(await page.evaluate(`${q("download-dir")}.value`), models);

    // Sliders stay in the page.
    await click("max-retries");
    const thumb = await centre(`${q("max-retries")}.querySelector('[role="slider"]')`);
    await clickAt(thumb);
    await press("ArrowRight", "ArrowRight", 39);
    await waitFor("the slider value", async () => /: 6$/.test((await text("max-retries")).trim()));

    // Token: a wrong form warns and is not stored; a good one is verified with Enter.
    await typeInto("token-input", "hf_short");
    await waitFor("the format warning", () => exists("token-format-warning"));
    await click("token-verify");
    await sleep(300);
    assert.equal(config().hf_token ?? null, null);
    await typeInto("token-input", TOKEN);
    await press("Enter", "Enter", 13);
    await waitFor("the account panel", async () => (await text("account-panel")) === "Alice Example · alice@example.org");
    assert.match(await text("token-badge"), /Verified · \u2068Alice Example\u2069/);
    await snap("chrome-settings.png");
    const saved = config();
    assert.equal(saved.hf_account_username, "Alice Example");
    assert.match(saved.hf_token, /^enc:v1:/);
    assert.equal((await page.settle(`(b) => b.invoke("get_setting", { key: "hfToken" })`)).value, TOKEN);
  }));

  test("the library's One-Click lists the repository on Discover", shot("library", async () => {
    // The list is part of the page: opening it never shows "no match", not even for a frame.
    await page.evaluate(`window.__noMatchSeen = false;
      // (Seen when added, or when taken away again before the observer ran.)
      new MutationObserver((records) => { for (const r of records) for (const n of [...r.addedNodes, ...r.removedNodes])
        if (n.nodeType === 1 && (n.matches('[data-testid="library-no-match"]') || n.querySelector('[data-testid="library-no-match"]'))) window.__noMatchSeen = true;
      }).observe(document.body, { childList: true, subtree: true }); true`);
    await showPage("kel-market");
    await waitFor("the cards", async () => (await page.evaluate(`document.querySelectorAll('[data-testid="library-card"]').length`)) === 14);
    assert.equal(await page.evaluate("window.__noMatchSeen"), false);
    await clickText('[data-testid="library-chip"]', "reasoning");
    await waitFor("two cards", async () => (await page.evaluate(`document.querySelectorAll('[data-testid="library-card"]').length`)) === 2);
    await snap("chrome-library.png");
    const button = await centre(`document.querySelector('[data-repo-id="${REPO}"] [data-testid="library-one-click"]')`);
    await clickAt(button);
    await waitFor("Discover", async () => (await text("page-title")) === "Discover Models");
    // Discover fetches the pending repository from the fake hub and lists its file.
    await waitFor("the listing", () => page.evaluate(`[...document.querySelectorAll('[data-testid="file-path"]')].some((e) => e.textContent === "qwen-q4_k_m.gguf")`), { timeout: 20000 });
    await snap("chrome-one-click.png");
  }));

  test("after a restart the settings are still there; an unreachable service is reported", shot("restart", async () => {
    // A killed quit would lose the page's last settings: say so rather than a missing value.
    assert.deepEqual(await app.stop(), { code: 0, signal: null });
    // This run finds no maker's service at all.
    const env = { ...app.env, BRISEL_SERVICE_URL: "http://127.0.0.1:9/api/v1/public" };
    app = await App.start(desktop, { home: app.home, instance: app.instance, env });
    page = await app.page();
    await waitFor("the title bar", () => exists("menu-button"));
    await showPage("settings");
    await waitFor("the settings page", () => exists("settings-page"));
    assert.equal(await page.evaluate(`${q("mirror-custom")}?.value`), hub.url);
    assert.equal(await page.evaluate(`${q("proxy-http-address")}?.value`), "http://127.0.0.1");
    assert.equal(await page.evaluate(`${q("proxy-http-port")}?.value`), "8080");
    assert.equal(await page.evaluate(`${q("download-dir")}.value`), join(app.home, "models"));
    assert.match((await text("max-retries")).trim(), /: 6$/);
    await waitFor("the account", async () => (await text("account-panel")) === "Alice Example · alice@example.org");
    assert.equal(config().proxy_http, "http://127.0.0.1:8080");
    await snap("chrome-restarted.png");

    await menu("menu-update");
    await waitFor("the network failure", async () => (await toasts()).some((t) => t.startsWith("Network error: ")));
    await waitFor("the dialog closed", async () => !(await exists("update-dialog")));
    await menu("menu-feedback");
    await typeInto("feedback-title", "Offline");
    await typeInto("feedback-details", "No service");
    await click("feedback-submit");
    await waitFor("the error line", async () => /^Network error: /.test((await text("feedback-error")) ?? ""));
    await snap("chrome-service-unreachable.png");
  }));
});

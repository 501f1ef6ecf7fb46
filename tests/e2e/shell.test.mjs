// The desktop program end to end: window, page, bridge, policy, grant, navigation rules,
// close-to-hide, the web view's right-click menu, second start and exit_app, on a real window
// under Xvfb.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { App, Desktop, TITLE, fakeOpener, run, waitFor } from "./lib/harness.mjs";

describe("the desktop program", { timeout: 240000 }, () => {
  let desktop, app, page, opener, probe, probeHits;

  before(async () => {
    desktop = await Desktop.start();
    // A loopback server that must never hear from the page: every way out is tried against it.
    probeHits = [];
    probe = createServer((req, res) => {
      probeHits.push(`${req.method} ${req.url}`);
      res.end("outside");
    });
    await new Promise((r) => probe.listen(0, "127.0.0.1", r));
    opener = fakeOpener();
    app = await App.start(desktop, { env: { PATH: `${opener.dir}:${process.env.PATH}` } });
    page = await app.page();
  });

  after(async () => {
    await app?.stop();
    probe?.close();
    await desktop?.stop();
    app?.cleanup();
    opener?.cleanup();
  });

  test("opens the frameless window 'Kelvorn Brisel' at 1000 x 700, centred, with its page", async () => {
    const w = await waitFor("the main window", () => desktop.mainWindow());
    assert.equal(w.width, 1000);
    assert.equal(w.height, 700);
    assert.ok(Math.abs(w.x + w.width / 2 - 700) <= 2 && Math.abs(w.y + w.height / 2 - 450) <= 2, JSON.stringify(w));
    // No native frame: openbox draws no decorations around it.
    const frame = await desktop.xprop(["-id", w.id, "_NET_FRAME_EXTENTS"]);
    assert.match(frame, /= 0, 0, 0, 0|not found|no such atom/);
    assert.equal(await page.evaluate("document.title"), TITLE);
    assert.deepEqual(await page.evaluate("[innerWidth, innerHeight]"), [1000, 700]);
    assert.equal(await page.evaluate("location.href"), "brisel://app/index.html");
    await waitFor("the page to render", () => page.evaluate("!!document.querySelector('.titlebar')"));
    const shot = await desktop.screenshot("shell-main-window.png");
    assert.ok(existsSync(shot));
  });

  test("the window cannot be made smaller than 900 x 600", async () => {
    const w = await desktop.mainWindow();
    await run("xdotool", ["windowsize", String(parseInt(w.id, 16)), "400", "300"], { env: desktop.env });
    await sleep(500);
    const after = await desktop.mainWindow();
    assert.ok(after.width >= 900 && after.height >= 600, JSON.stringify(after));
    await run("xdotool", ["windowsize", String(parseInt(w.id, 16)), "1000", "700"], { env: desktop.env });
    await waitFor("the size back", async () => (await desktop.mainWindow()).width === 1000);
  });

  test("the title bar moves the window by the window system's move; its edge resizes it", async () => {
    const xdo = (...args) => run("xdotool", args.map(String), { env: desktop.env });
    const start = await desktop.mainWindow();
    // Press and hold on the page's title bar: after 200 ms the page sends start_window_drag,
    // and the window follows.
    await xdo("mousemove", start.x + 400, start.y + 20, "mousedown", 1);
    await sleep(300);
    for (const step of [1, 2, 3]) {
      await sleep(150);
      await xdo("mousemove", start.x + 400 + step * 30, start.y + 20 + step * 20);
    }
    await sleep(150);
    await xdo("mouseup", 1);
    const moved = await waitFor("the window moved", async () => {
      const w = await desktop.mainWindow();
      return w.x !== start.x ? w : null;
    });
    assert.deepEqual([moved.x - start.x, moved.y - start.y, moved.width], [90, 60, 1000]);
    // The band along the right edge resizes the frameless window.
    await xdo("mousemove", moved.x + moved.width - 2, moved.y + 350, "mousedown", 1);
    for (const step of [1, 2]) {
      await sleep(150);
      await xdo("mousemove", moved.x + moved.width - 2 + step * 25, moved.y + 350);
    }
    await sleep(150);
    await xdo("mouseup", 1);
    const wider = await waitFor("the window wider", async () => {
      const w = await desktop.mainWindow();
      return w.width > 1000 ? w : null;
    });
    assert.equal(wider.width, 1050);
    await run("xdotool", ["windowsize", String(parseInt(wider.id, 16)), "1000", "700"], { env: desktop.env });
    await run("xdotool", ["windowmove", String(parseInt(wider.id, 16)), String(start.x), String(start.y)], { env: desktop.env });
    await waitFor("back in place", async () => {
      const w = await desktop.mainWindow();
      return w.width === 1000 && w.x === start.x;
    });
  });

  test("the start-up script set the direction, under the policy written by the shell", async () => {
    const r = await page.evaluate(`({
      dir: document.documentElement.getAttribute("dir"),
      lang: document.documentElement.getAttribute("lang"),
      brand: document.documentElement.dataset.brand,
      csp: document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content,
      firstInHead: document.head.firstElementChild?.getAttribute("http-equiv"),
      nonce: document.querySelector("style")?.nonce,
      visible: getComputedStyle(document.documentElement).visibility,
    })`);
    assert.equal(r.dir, "ltr");
    assert.ok(r.lang.length > 0);
    assert.equal(r.brand, "kelvorn");
    assert.equal(r.firstInHead, "Content-Security-Policy");
    // The page module and the entry page's two scripts (the start-up one, the first frame's).
    assert.match(r.csp, /^default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}='){3}; img-src 'self' asset: https:\/\/localhost:14200 data:$/);
    assert.ok(r.nonce && r.nonce !== "__BRISEL_STYLE_NONCE__" && r.nonce.length >= 16, r.nonce);
    assert.equal(r.visible, "visible");
  });

  test("inline scripts and handlers injected at run time are blocked by the policy", async () => {
    const r = await page.evaluate(`new Promise((resolve) => {
      const violations = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
      const s = document.createElement("script");
      s.textContent = "window.__injected = 1";
      document.head.appendChild(s);
      const d = document.createElement("div");
      d.setAttribute("onclick", "window.__handler = 1");
      document.body.appendChild(d);
      d.click();
      setTimeout(() => resolve({ injected: window.__injected, handler: window.__handler, violations }), 300);
    })`);
    assert.equal(r.injected, undefined);
    assert.equal(r.handler, undefined);
    assert.ok(r.violations.filter((d) => d.startsWith("script-src")).length >= 2, JSON.stringify(r.violations));
  });

  test("the page's invoke reaches a command, and the rejection text comes back", async () => {
    // A command with arguments, called without them: the dispatcher's own rejection text.
    const r = await page.settle(`(b) => b.invoke("e2e_emit_event", {})`);
    assert.deepEqual(r, {
      ok: false,
      type: "string",
      error: "invalid args `event` for command `e2e_emit_event`: command e2e_emit_event missing required key event",
    });
    // start_window_drag runs inside the dispatcher; with no button held it starts no move, so
    // the window does not follow the pointer afterwards.
    const w = await desktop.mainWindow();
    await run("xdotool", ["mousemove", String(w.x + 500), String(w.y + 400)], { env: desktop.env });
    assert.deepEqual(await page.settle(`(b) => b.invoke("start_window_drag")`), { ok: true, value: null });
    await sleep(300);
    await run("xdotool", ["mousemove", String(w.x + 300), String(w.y + 300)], { env: desktop.env });
    await sleep(500);
    const after = await desktop.mainWindow();
    assert.deepEqual([after.x, after.y], [w.x, w.y]);
  });

  test("a command that is not in the table is rejected with 'Command {} not found'", async () => {
    for (const name of ["no_such_command", "Exit_App", "EXIT_APP", ""]) {
      const r = await page.settle(`(b) => b.invoke(${JSON.stringify(name)}, { any: 1 })`);
      assert.deepEqual(r, { ok: false, type: "string", error: `Command ${name} not found` });
    }
    // The process is still there: exit_app's neighbour in letter case did nothing.
    assert.equal(app.child.done, false);
  });

  test("a download-event pushed by the core reaches the page's listeners", async () => {
    await page.evaluate(`(async () => {
      window.__events = [];
      window.__unlisten = await window.__BRISEL_BRIDGE__.listen("download-event", (e) => window.__events.push(e));
    })()`);
    const payload = { type: "progress", task_id: "00000000-0000-4000-8000-000000000001", event_seq: 1, session_epoch: 1,
      downloaded: 1536, total: 4096, speed: 1572864, eta_secs: 3 };
    const r = await page.settle(`(b) => b.invoke("e2e_emit_event", { event: "download-event", payload: ${JSON.stringify(payload)} })`);
    assert.deepEqual(r, { ok: true, value: null });
    const events = await waitFor("the event", async () => {
      const list = await page.evaluate("window.__events");
      return list.length ? list : null;
    });
    assert.equal(events.length, 1);
    assert.equal(events[0].event, "download-event");
    assert.deepEqual(events[0].payload, payload);
    // The page's task store follows it: the task's row on the Downloads page shows the progress.
    await page.evaluate(`document.querySelector('[data-page="downloads"]').click(); true`);
    // Values are isolated left to right (for right-to-left languages); the marks are not text.
    const row = (await waitFor("the task row", () =>
      page.evaluate(`document.querySelector('[data-task-id="${payload.task_id}"]')?.innerText`))).replace(/[\u2066-\u2069]/g, "");
    assert.match(row, /Downloading/);
    assert.match(row, /1\.5 KB \/ 4 KB/);
    assert.match(row, /1\.5 MB\/s/);
    assert.match(row, /ETA 3s/);
    // After unlisten the handler hears nothing more.
    await page.evaluate("window.__unlisten()");
    await page.settle(`(b) => b.invoke("e2e_emit_event", { event: "download-event", payload: ${JSON.stringify({ ...payload, event_seq: 2 })} })`);
    await sleep(300);
    assert.equal((await page.evaluate("window.__events")).length, 1);
    await desktop.screenshot("shell-download-event.png");
  });

  test("shell operations outside the grant are refused with a clear text", async () => {
    const cases = [
      [`(b) => b.callShell("window.start_dragging")`, "Operation window.start_dragging is not allowed"],
      [`(b) => b.callShell("window.set_size", { width: 10, height: 10 })`, "Operation window.set_size is not allowed"],
      [`(b) => b.callShell("window.maximize")`, "Operation window.maximize is not allowed"],
      [`(b) => b.callShell("fs.write_file", { path: "/tmp/x" })`, "Operation fs.write_file is not allowed"],
      [`(b) => b.callShell("shell.spawn", { program: "sh" })`, "Operation shell.spawn is not allowed"],
      [`(b) => b.opener.openUrl("ftp://example.org/file")`, "Opening ftp://example.org/file is not allowed"],
      [`(b) => b.opener.openUrl("file:///etc/passwd")`, "Opening file:///etc/passwd is not allowed"],
      [`(b) => b.opener.openUrl("javascript:alert(1)")`, "Opening javascript:alert(1) is not allowed"],
    ];
    for (const [call, error] of cases) assert.deepEqual(await page.settle(call), { ok: false, type: "string", error });
    assert.deepEqual(opener.opened(), []);
    const w = await desktop.mainWindow();
    assert.equal(w.width, 1000);
  });

  test("the operations the page uses are granted", async () => {
    assert.deepEqual(await page.settle(`(b) => b.appWindow.isMaximized()`), { ok: true, value: false });
    const resized = await page.evaluate(`(async () => {
      window.__resized = [];
      window.__unresize = await window.__BRISEL_BRIDGE__.appWindow.onResized((e) => window.__resized.push(e.payload));
      return true;
    })()`);
    assert.equal(resized, true);
    assert.deepEqual(await page.settle(`(b) => b.appWindow.toggleMaximize()`), { ok: true, value: null });
    await waitFor("maximised", async () => (await page.settle(`(b) => b.appWindow.isMaximized()`)).value === true);
    await waitFor("a resize event", async () => (await page.evaluate("window.__resized.length")) > 0);
    assert.match(await desktop.windowState((await desktop.mainWindow()).id), /_NET_WM_STATE_MAXIMIZED_VERT/);
    await page.settle(`(b) => b.appWindow.toggleMaximize()`);
    await waitFor("restored", async () => (await page.settle(`(b) => b.appWindow.isMaximized()`)).value === false);
    await page.evaluate("window.__unresize()");
    for (const url of ["https://example.org/a?b=1", "mailto:someone@example.org", "tel:+123456"])
      assert.deepEqual(await page.settle(`(b) => b.opener.openUrl(${JSON.stringify(url)})`), { ok: true, value: null });
    await waitFor("the opener calls", () => opener.opened().length === 3);
    assert.deepEqual(opener.opened(), ["https://example.org/a?b=1", "mailto:someone@example.org", "tel:+123456"]);
  });

  test("a right click shows only the edit actions on fields and selected text, nothing elsewhere", async () => {
    const xdo = (...args) => run("xdotool", args.map(String), { env: desktop.env });
    const popup = async () => (await page.settle(`(b) => b.invoke("e2e_popup_menu")`)).value;
    await page.evaluate(`(() => {
      const box = document.createElement("div");
      box.id = "menu-probe";
      box.style.cssText = "position:fixed;left:300px;top:300px;z-index:99999;background:#fff;padding:8px";
      box.innerHTML = '<input id="probe-input" value="hello world" style="width:200px"><p id="probe-text">plain words here</p>';
      document.body.appendChild(box);
      return true;
    })()`);
    const w = await desktop.mainWindow();
    const rightClick = async (id) => {
      const at = await page.evaluate(`(() => { const r = document.getElementById(${JSON.stringify(id)}).getBoundingClientRect();
        return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`);
      await xdo("mousemove", Math.round(w.x + at.x), Math.round(w.y + at.y), "click", 3);
    };
    const closed = async () => {
      await xdo("key", "Escape");
      await waitFor("the menu closed", async () => (await popup()) === null);
    };
    try {
      // In a field: the four edit actions, and the chosen one acts on the field.
      await rightClick("probe-input");
      const field = await waitFor("the field's menu", popup);
      assert.deepEqual(field.map((e) => e.text), ["Cut", "Copy", "Paste", "Select All"]);
      assert.equal(field.at(-1).enabled, true);
      await xdo("key", "Up", "Return");
      await waitFor("the field selected", () =>
        page.evaluate(`(() => { const i = document.getElementById("probe-input"); return i.selectionStart === 0 && i.selectionEnd === 11; })()`));
      assert.equal(await popup(), null);

      // Plain text: no menu at all (no navigation, no developer tools).
      await page.evaluate(`(getSelection().removeAllRanges(), document.activeElement.blur(), true)`);
      await rightClick("probe-text");
      await sleep(800);
      assert.equal(await popup(), null);

      // Selected text outside a field: copy and select all.
      await page.evaluate(`(() => { const r = document.createRange(); r.selectNodeContents(document.getElementById("probe-text"));
        getSelection().removeAllRanges(); getSelection().addRange(r); return true; })()`);
      await rightClick("probe-text");
      const text = await waitFor("the selection's menu", popup);
      assert.deepEqual(text, [{ text: "Copy", enabled: true }, { text: "Select All", enabled: true }]);
      await closed();
    } finally {
      await page.evaluate(`(document.getElementById("menu-probe")?.remove(), getSelection().removeAllRanges(), true)`);
    }
  });

  test("the file dialog opens, and cancelling it answers null", async () => {
    const pending = page.settle(`(b) => b.dialog.open({ title: "Import", filters: [{ name: "Part Meta", extensions: ["meta"] }], directory: false, multiple: false })`);
    const dialog = await waitFor("the dialog", async () => (await desktop.windowsByName(/^Import\b/))[0]);
    await desktop.screenshot("shell-file-dialog.png");
    // A close request to the dialog is the user's cancel.
    await run("wmctrl", ["-i", "-c", dialog.id], { env: desktop.env });
    assert.deepEqual(await pending, { ok: true, value: null });
  });

  test("the web view stays on the embedded page", async () => {
    const outside = `http://127.0.0.1:${probe.address().port}`;
    const before = await page.evaluate("location.href");
    await page.evaluate(`(() => {
      const a = document.createElement("a"); a.href = "${outside}/link"; document.body.appendChild(a); a.click();
      const f = document.createElement("form"); f.action = "${outside}/form"; f.method = "get"; document.body.appendChild(f); f.submit();
      window.__popup = window.open("${outside}/popup");
      fetch("${outside}/fetch").catch(() => {});
      const img = new Image(); img.src = "${outside}/img.png";
      return true;
    })()`);
    await sleep(500);
    await page.evaluate(`location.href = "${outside}/assign"`).catch(() => {});
    await sleep(1500);
    assert.equal(await page.evaluate("location.href"), before);
    assert.equal(await page.evaluate("window.__popup"), null);
    assert.deepEqual(probeHits, []);
    // Our own origin answers every path with the entry page when no file has that name. (XHR:
    // Qt WebEngine 6.4 gives fetch() no access to custom schemes.)
    for (const path of ["/discover", "/index", "/"]) {
      const body = await page.evaluate(`new Promise((resolve, reject) => {
        const x = new XMLHttpRequest(); x.open("GET", ${JSON.stringify(path)});
        x.onload = () => resolve(x.responseText); x.onerror = () => reject("xhr failed"); x.send();
      })`);
      assert.match(body, /<title>Kelvorn Brisel<\/title>/, path);
      assert.match(body, /http-equiv="Content-Security-Policy"/, path);
    }
    assert.match(app.log(), /Navigation away from the page refused/);
  });

  test("downloads in the web view are ignored", async () => {
    await page.evaluate(`(() => {
      const a = document.createElement("a"); a.href = "/icon.png"; a.download = "icon.png";
      document.body.appendChild(a); a.click();
      const b = document.createElement("a"); b.href = URL.createObjectURL(new Blob(["x"])); b.download = "blob.txt";
      document.body.appendChild(b); b.click();
      return true;
    })()`);
    await waitFor("the refusal in the log", () => /Download in the web view ignored/.test(app.log()));
    await sleep(500);
    const downloads = join(app.home, "Downloads");
    assert.deepEqual(existsSync(downloads) ? readdirSync(downloads) : [], []);
  });

  test("a close request hides the window; a second start brings it back and exits 0", async () => {
    const logBefore = app.log();
    await run("wmctrl", ["-c", TITLE], { env: desktop.env });
    await waitFor("the window hidden", async () => (await desktop.mainWindow()) === null);
    assert.equal(app.child.done, false, "a close request must not end the program");
    assert.equal(await page.evaluate("document.visibilityState"), "hidden");

    const second = app.secondStart(desktop);
    const r = await second.exitWithin(15000);
    assert.deepEqual(r, { code: 0, signal: null });
    const w = await waitFor("the window shown", () => desktop.mainWindow());
    assert.equal(w.width, 1000);
    // The running instance's log was left as it was (a second start writes no log).
    assert.ok(app.log().startsWith(logBefore));
  });

  test("a second start restores a minimised or maximised window to its normal size", async () => {
    await page.settle(`(b) => b.appWindow.toggleMaximize()`);
    await waitFor("maximised", async () => (await page.settle(`(b) => b.appWindow.isMaximized()`)).value === true);
    await page.settle(`(b) => b.appWindow.minimize()`);
    await waitFor("minimised", async () => /_NET_WM_STATE_HIDDEN/.test(await desktop.windowState((await desktop.mainWindow()).id)));
    const second = app.secondStart(desktop);
    assert.deepEqual(await second.exitWithin(15000), { code: 0, signal: null });
    await waitFor("restored to normal", async () => {
      const w = await desktop.mainWindow();
      const state = await desktop.windowState(w.id);
      return w.width === 1000 && w.height === 700 && !/HIDDEN|MAXIMIZED/.test(state);
    });
    assert.deepEqual(await page.settle(`(b) => b.appWindow.isMaximized()`), { ok: true, value: false });
    await desktop.screenshot("shell-after-second-start.png");
  });

  test("exit_app ends the process with code 0", async () => {
    // Not awaited: the answer can be lost when the process ends first.
    await page.send("Runtime.evaluate", { expression: `window.__BRISEL_BRIDGE__.invoke("exit_app"); 1` }).catch(() => {});
    const end = await app.child.exitWithin(15000);
    assert.deepEqual(end, { code: 0, signal: null });
  });
});

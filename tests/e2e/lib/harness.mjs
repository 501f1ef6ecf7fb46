// Runs the real program under its own Xvfb display (with openbox, and trayer where a test needs
// a tray) and drives its page over the web engine's remote debugging protocol (raw CDP over
// `ws`). Everything is bounded by time-outs and ends only the processes it started.
import { spawn, execFile } from "node:child_process";
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, chmodSync } from "node:fs";
import { createServer, Socket } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import WebSocket from "ws";

export const BIN_DIR = process.env.BRISEL_BIN_DIR ?? resolve(import.meta.dirname, "../../../build/bin");
export const OUT_DIR = process.env.BRISEL_E2E_OUT ?? resolve(import.meta.dirname, "../../../build/e2e-out");
export const APP = join(BIN_DIR, "kelvorn_brisel");
export const TITLE = "Kelvorn Brisel";

export async function waitFor(what, fn, { timeout = 20000, interval = 100 } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message ?? last}` : ""}`);
    await sleep(interval);
  }
}

export function run(cmd, args, { env, timeout = 10000 } = {}) {
  return new Promise((resolvePromise) => {
    execFile(cmd, args, { env: env ?? process.env, timeout }, (error, stdout, stderr) => {
      resolvePromise({ code: error ? (error.code ?? 1) : 0, stdout: String(stdout), stderr: String(stderr) });
    });
  });
}

export function freePort() {
  return new Promise((resolvePromise, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolvePromise(port));
    });
  });
}

export function portOpen(port) {
  return new Promise((resolvePromise) => {
    const sock = new Socket();
    sock.setTimeout(1000);
    sock.once("connect", () => {
      sock.destroy();
      resolvePromise(true);
    });
    sock.once("error", () => resolvePromise(false));
    sock.once("timeout", () => {
      sock.destroy();
      resolvePromise(false);
    });
    sock.connect(port, "127.0.0.1");
  });
}

/** A started child process with its exit as a promise. */
class Child {
  constructor(name, proc) {
    this.name = name;
    this.proc = proc;
    this.stdout = "";
    this.stderr = "";
    proc.stdout?.on("data", (d) => (this.stdout += d));
    proc.stderr?.on("data", (d) => (this.stderr += d));
    this.exited = new Promise((r) => proc.once("exit", (code, signal) => r({ code, signal })));
    this.done = false;
    this.exited.then(() => (this.done = true));
  }
  get pid() {
    return this.proc.pid;
  }
  async exitWithin(ms) {
    return Promise.race([this.exited, sleep(ms).then(() => null)]);
  }
  async stop(ms = 5000) {
    if (this.done) return this.exited;
    this.proc.kill("SIGTERM");
    const r = await this.exitWithin(ms);
    if (r) return r;
    this.proc.kill("SIGKILL");
    return this.exited;
  }
}

function startChild(name, cmd, args, opts) {
  return new Child(name, spawn(cmd, args, { stdio: ["ignore", "pipe", "pipe"], ...opts }));
}

/** An X display of its own (Xvfb + openbox, optionally trayer) for one test file. */
export class Desktop {
  static async start({ tray = false } = {}) {
    const d = new Desktop();
    try {
      await d.#start(tray);
    } catch (e) {
      // A child left running would keep the test process alive until CTest's time limit.
      await d.stop();
      throw e;
    }
    return d;
  }

  async #start(tray) {
    // Xvfb picks a free display itself and names it on fd 3 once it listens: two test files
    // starting at once cannot both take one display, as they could by looking at lock files.
    this.xvfb = startChild("Xvfb", "Xvfb", ["-displayfd", "3", "-screen", "0", "1400x900x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "pipe", "pipe", "pipe"],
    });
    let named = "";
    this.xvfb.proc.stdio[3].on("data", (d) => (named += d));
    const n = await waitFor(
      "Xvfb",
      async () => {
        if (this.xvfb.done) throw new Error(`Xvfb ended: ${this.xvfb.stderr}`);
        return named.includes("\n") ? named.trim() : null;
      },
      { timeout: 10000 },
    );
    this.display = `:${n}`;
    this.env = { ...process.env, DISPLAY: this.display };
    delete this.env.WAYLAND_DISPLAY;
    let wmStarts = 0;
    const startWm = () => {
      wmStarts += 1;
      this.wm = startChild("openbox", "openbox", ["--sm-disable"], { env: this.env });
    };
    startWm();
    await waitFor(
      "the window manager",
      async () => {
        if (this.wm.done) {
          // On a loaded machine openbox has been seen to end at once without a word; a second
          // start on the same display comes up. A third end is a real fault.
          if (wmStarts < 3) {
            console.error(`harness: openbox ended at its start ${wmStarts} (${this.wm.stderr.trim()}); starting it again`);
            startWm();
            return null;
          }
          throw new Error(`openbox ended ${wmStarts} times: ${this.wm.stderr}`);
        }
        return (await run("wmctrl", ["-m"], { env: this.env })).code === 0;
      },
      { timeout: 15000 },
    );
    if (tray) {
      this.trayer = startChild(
        "trayer",
        "trayer",
        ["--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "64", "--heighttype", "pixel",
         "--height", "32", "--SetDockType", "true", "--transparent", "false", "--tint", "0x333333"],
        { env: this.env },
      );
      await waitFor("the tray", async () => (await this.windowsByName("panel")).length > 0 || (await this.xprop(["-root", "_NET_SUPPORTING_WM_CHECK"])).length > 0, { timeout: 10000 });
    }
  }

  async xprop(args) {
    const r = await run("xprop", args, { env: this.env });
    return r.code === 0 ? r.stdout : "";
  }

  /** Mapped windows whose title is exactly `name`, or matches it when it is a RegExp (wmctrl lists
   * only mapped, managed windows). */
  async windowsByName(name) {
    const matches = (title) => (name instanceof RegExp ? name.test(title) : title === name);
    const r = await run("wmctrl", ["-lG"], { env: this.env });
    return r.stdout
      .split("\n")
      .map((l) => l.trim().split(/\s+/))
      .filter((p) => p.length >= 8 && matches(p.slice(7).join(" ")))
      .map((p) => ({ id: p[0], x: +p[2], y: +p[3], width: +p[4], height: +p[5] }));
  }

  async mainWindow() {
    const w = await this.windowsByName(TITLE);
    return w[0] ?? null;
  }

  /** The window's state atoms (_NET_WM_STATE_HIDDEN, _MAXIMIZED_VERT, ...). */
  async windowState(id) {
    return this.xprop(["-id", id, "_NET_WM_STATE"]);
  }

  async screenshot(file) {
    mkdirSync(OUT_DIR, { recursive: true });
    const path = join(OUT_DIR, file);
    const r = await run("import", ["-window", "root", path], { env: this.env, timeout: 20000 });
    if (r.code !== 0) throw new Error(`screenshot failed: ${r.stderr}`);
    return path;
  }

  async stop() {
    for (const c of [this.trayer, this.wm, this.xvfb]) if (c) await c.stop();
  }
}

/** One run of the program with its own home, instance name and remote debugging port. */
export class App {
  static async start(desktop, { home, instance, debug = true, env = {}, args = [], bin = APP } = {}) {
    const a = new App();
    a.home = home ?? mkdtempSync(join(tmpdir(), "brisel-e2e-"));
    a.instance = instance ?? `KelvornBriselE2E_${process.pid}_${Math.random().toString(36).slice(2)}`;
    a.port = debug ? await freePort() : null;
    const runtime = join(a.home, "run");
    mkdirSync(runtime, { recursive: true, mode: 0o700 });
    a.env = {
      ...(desktop ? desktop.env : process.env),
      HOME: a.home,
      XDG_CONFIG_HOME: join(a.home, ".config"),
      XDG_DATA_HOME: join(a.home, ".local/share"),
      XDG_CACHE_HOME: join(a.home, ".cache"),
      XDG_RUNTIME_DIR: runtime,
      BRISEL_INSTANCE_NAME: a.instance,
      BRISEL_SECRET_STORE: "file",
      BRISEL_LOG: "debug",
      BRISEL_E2E_TEST_HOOKS: "1",
      // No test may reach the real hub or the maker's service.
      HF_ENDPOINT: "http://127.0.0.1:9",
      BRISEL_SERVICE_URL: "http://127.0.0.1:9/api/v1/public",
      ...env,
    };
    if (process.getuid?.() === 0) a.env.QTWEBENGINE_DISABLE_SANDBOX = "1";
    if (debug) a.env.QTWEBENGINE_REMOTE_DEBUGGING = `127.0.0.1:${a.port}`;
    for (const [k, v] of Object.entries(a.env)) if (v === undefined) delete a.env[k];
    a.child = startChild("kelvorn_brisel", bin, args, { env: a.env });
    return a;
  }

  get logPath() {
    return join(this.env.XDG_CONFIG_HOME, "kelvorn-brisel", "logs", "brisel.log");
  }

  log() {
    return existsSync(this.logPath) ? readFileSync(this.logPath, "utf8") : "";
  }

  /** Starts the same program again (same home and instance name), as a second start. */
  secondStart(desktop, extraEnv = {}) {
    const env = { ...this.env, ...extraEnv };
    delete env.QTWEBENGINE_REMOTE_DEBUGGING;
    return startChild("second start", APP, [], { env });
  }

  async page() {
    if (this.cdp) return this.cdp;
    const target = await waitFor(
      "the page over remote debugging",
      async () => {
        if (this.child.done) throw new Error(`the program ended: ${this.child.stderr.slice(-2000)}`);
        const res = await fetch(`http://127.0.0.1:${this.port}/json`, { signal: AbortSignal.timeout(3000) });
        const list = await res.json();
        return list.find((t) => t.type === "page" && t.url.startsWith("brisel://app/"));
      },
      { timeout: 30000, interval: 200 },
    );
    this.cdp = await Cdp.connect(target.webSocketDebuggerUrl);
    await this.cdp.send("Runtime.enable");
    await waitFor("the page's bridge", () => this.cdp.evaluate("!!window.__BRISEL_BRIDGE__ && document.readyState === 'complete'"));
    return this.cdp;
  }

  /** SIGTERM, then SIGKILL after `ms`. A clean quit waits for the web engine's last storage
   * writes, which a loaded disk can hold up for seconds: a kill before then loses them. */
  async stop(ms = 20000) {
    this.cdp?.close();
    return this.child.stop(ms);
  }

  cleanup() {
    rmSync(this.home, { recursive: true, force: true });
  }
}

/** A minimal Chrome DevTools Protocol client. */
export class Cdp {
  static connect(url) {
    return new Promise((resolvePromise, reject) => {
      const ws = new WebSocket(url, { perMessageDeflate: false });
      const c = new Cdp(ws);
      ws.once("open", () => resolvePromise(c));
      ws.once("error", reject);
    });
  }

  constructor(ws) {
    this.ws = ws;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
    ws.on("message", (data) => {
      const msg = JSON.parse(String(data));
      if (msg.id && this.pending.has(msg.id)) {
        const { resolve: ok, reject } = this.pending.get(msg.id);
        this.pending.delete(msg.id);
        if (msg.error) reject(new Error(`${msg.error.message} (${msg.error.code})`));
        else ok(msg.result);
      } else if (msg.method) {
        for (const l of this.listeners) l(msg);
      }
    });
    ws.on("close", () => {
      for (const { reject } of this.pending.values()) reject(new Error("CDP connection closed"));
      this.pending.clear();
    });
  }

  send(method, params = {}, timeout = 20000) {
    const id = this.nextId++;
    return new Promise((resolvePromise, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`CDP ${method} timed out`));
      }, timeout);
      this.pending.set(id, {
        resolve: (v) => (clearTimeout(timer), resolvePromise(v)),
        reject: (e) => (clearTimeout(timer), reject(e)),
      });
      this.ws.send(JSON.stringify({ id, method, params }));
    });
  }

  on(fn) {
    this.listeners.push(fn);
    return () => (this.listeners = this.listeners.filter((l) => l !== fn));
  }

  /** Evaluates `expression` in the page; awaits promises; throws with the page's error. */
  async evaluate(expression) {
    const r = await this.send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) {
      const ex = r.exceptionDetails.exception;
      throw new Error(ex?.description ?? ex?.value ?? r.exceptionDetails.text);
    }
    return r.result.value;
  }

  /** Runs `fn` (source of an async arrow taking `bridge`) and reports {ok, value} or {ok:false, error}. */
  async settle(body) {
    return this.evaluate(`(async () => {
      const bridge = window.__BRISEL_BRIDGE__;
      try { return { ok: true, value: await (${body})(bridge) }; }
      catch (e) { return { ok: false, error: typeof e === "string" ? e : String(e && e.message || e), type: typeof e }; }
    })()`);
  }

  /** The centre of the element that `expr` (a page expression) yields, once it has come to rest,
   * else null: scrolled into view ("center" always, "if-needed" only when it is not in view, as
   * scrolling closes an open select list), its box unchanged over two frames (a page slides in
   * when shown, menus and lists open, a list scrolls), and it is what lies at that point (not an
   * overlay or a neighbour that would take the press). */
  restingCentre(expr, { scroll = "center" } = {}) {
    return this.evaluate(`(async () => { const e = ${expr}; if (!e) return null;
      if (${JSON.stringify(scroll)} === "center") e.scrollIntoView({ block: "center" }); else e.scrollIntoViewIfNeeded(true);
      const at = () => { const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2, w: r.width, h: r.height }; };
      const a = at();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const b = at();
      if (a.x !== b.x || a.y !== b.y || a.w !== b.w || a.h !== b.h || !b.w || !b.h) return null;
      const hit = document.elementFromPoint(b.x, b.y);
      return hit && (hit === e || e.contains(hit)) ? { x: b.x, y: b.y } : null; })()`);
  }

  /** One press of a mouse button (real input events) on the element `expr` yields, once it has
   * come to rest (see restingCentre). */
  async press(expr, { button = "left", scroll = "center", timeout = 10000 } = {}) {
    const p = await waitFor(`${expr} at rest`, () => this.restingCentre(expr, { scroll }), { timeout });
    const held = button === "left" ? 1 : button === "right" ? 2 : 4;
    for (const type of ["mouseMoved", "mousePressed", "mouseReleased"])
      await this.send("Input.dispatchMouseEvent", { type, x: p.x, y: p.y, button, buttons: type === "mousePressed" ? held : 0, clickCount: 1 });
  }

  /** How far the middle of what the element `selector` holds (the union of its children's boxes)
   * stands from the middle of the page area (the main area inside its padding): { dx, dy } in px. */
  offsetInPageArea(selector) {
    return this.evaluate(`(() => {
      const m = document.querySelector('[data-testid="main-content"]'), s = getComputedStyle(m), a = m.getBoundingClientRect();
      const boxes = [...document.querySelector(${JSON.stringify(selector)}).children].map((c) => c.getBoundingClientRect());
      const top = Math.min(...boxes.map((b) => b.top)), bottom = Math.max(...boxes.map((b) => b.bottom));
      const left = Math.min(...boxes.map((b) => b.left)), right = Math.max(...boxes.map((b) => b.right));
      const area = { top: a.top + parseFloat(s.paddingTop), bottom: a.bottom - parseFloat(s.paddingBottom),
        left: a.left + parseFloat(s.paddingLeft), right: a.right - parseFloat(s.paddingRight) };
      return { dx: (left + right - area.left - area.right) / 2, dy: (top + bottom - area.top - area.bottom) / 2 };
    })()`);
  }

  close() {
    try {
      this.ws.close();
    } catch {}
  }
}

/** A directory with a fake `xdg-open` that records what the program asked to open. */
export function fakeOpener() {
  const dir = mkdtempSync(join(tmpdir(), "brisel-opener-"));
  const record = join(dir, "opened.txt");
  const script = join(dir, "xdg-open");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$@" >> "${record}"\n`);
  chmodSync(script, 0o755);
  return { dir, record, cleanup: () => rmSync(dir, { recursive: true, force: true }), opened: () => (existsSync(record) ? readFileSync(record, "utf8").split("\n").filter(Boolean) : []) };
}

/** The fake hub (tests/fakehub) on a free loopback port; `set` and `log` reach its control routes.
 * `hold(file, at)` keeps the bytes of `file` ("owner/repo/path") from offset `at` on back until
 * `release(file)` (in force once it returns); `held()` names the files with answers waiting at
 * their hold (every byte before it sent), with how many. */
export async function startHub() {
  const hub = spawn("python3", [resolve(import.meta.dirname, "../../fakehub/fakehub.py"), "--port", "0"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const first = await new Promise((ok, fail) => {
    hub.stdout.once("data", (d) => ok(JSON.parse(String(d).split("\n")[0])));
    hub.once("exit", () => fail(new Error("fake hub ended")));
  });
  hub.url = `http://127.0.0.1:${first.port}`;
  hub.set = (state) => fetch(`${hub.url}/__control/set`, { method: "POST", body: JSON.stringify(state) });
  hub.log = async () => (await fetch(`${hub.url}/__control/log`)).json();
  const control = async (name, body) => {
    const r = await fetch(`${hub.url}/__control/${name}`, { method: "POST", body: JSON.stringify(body) });
    if (!r.ok) throw new Error(`fake hub ${name}: ${r.status}`);
  };
  hub.hold = (file, at = 0) => control("hold", { file, at });
  hub.release = (file, { drop = false } = {}) => control("release", { file, drop });
  hub.held = async () => (await (await fetch(`${hub.url}/__control/stats`)).json()).held;
  return hub;
}

/** A folder on tests/tools/slow_fs.c (build/bin/brisel-slow-fs) whose writes can be held;
 * `whyNot()` says why it cannot be had here. */
export class SlowDisk {
  static whyNot() {
    const tool = join(BIN_DIR, "brisel-slow-fs");
    if (!existsSync(tool)) return `${tool} is not built (libfuse3-dev is missing)`;
    try {
      closeSync(openSync("/dev/fuse", "r+"));
    } catch (e) {
      return `/dev/fuse cannot be opened here: ${e.code}`;
    }
    return null;
  }

  static async mount() {
    const d = new SlowDisk();
    d.root = mkdtempSync(join(tmpdir(), "brisel-slow-disk-"));
    d.path = join(d.root, "mount");
    mkdirSync(join(d.root, "source"));
    mkdirSync(d.path);
    d.lines = [];
    d.sent = 0;
    d.child = startChild("brisel-slow-fs", join(BIN_DIR, "brisel-slow-fs"), [join(d.root, "source"), d.path], {
      stdio: ["pipe", "pipe", "pipe"],
    });
    let rest = "";
    d.child.proc.stdout.on("data", (chunk) => {
      const parts = (rest + chunk).split("\n");
      rest = parts.pop();
      d.lines.push(...parts);
    });
    await waitFor("the slow disk mounted", () => {
      if (d.child.done) throw new Error(`brisel-slow-fs ended: ${d.child.stderr}`);
      return d.lines.some((l) => l.startsWith("ready "));
    }, { timeout: 10000 });
    return d;
  }

  /** The command's number, which the tool's "done N" answers. */
  send(line) {
    if (!this.child.done) this.child.proc.stdin.write(line + "\n");
    return ++this.sent;
  }

  /** Writes to paths holding `text` wait from now on, until `release()`: returns once the tool
   * says so (it answers "done N" to its Nth command). */
  async hold(text) {
    const n = this.send(`hold ${text}`);
    await waitFor("the hold in place", () => this.lines.includes(`done ${n}`), { timeout: 10000 });
  }

  /** Opens of paths holding `text` wait from now on, until `release()` (as hold does for writes). */
  async holdOpens(text) {
    const n = this.send(`holdopen ${text}`);
    await waitFor("the hold of opens in place", () => this.lines.includes(`done ${n}`), { timeout: 10000 });
  }

  release() {
    this.send("release");
  }

  /** The paths of writes and opens that waited on a hold so far. */
  held() {
    return this.lines.filter((l) => l.startsWith("held ")).map((l) => l.slice(5));
  }

  /** Releases what is held, unmounts (at the end of its input) and removes the folders. */
  async unmount() {
    this.child.proc.stdin.end();
    await this.child.exitWithin(5000);
    if (!this.child.done) await this.child.stop();
    rmSync(this.root, { recursive: true, force: true });
  }
}

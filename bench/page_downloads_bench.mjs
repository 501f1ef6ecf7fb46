// The Downloads page with a large batch, in the real program: opening the page and scrolling it
// while three transfers report progress, with 2,000 tasks against the same page with 20 (the
// peer, in the same run). Long tasks come from the page's own PerformanceObserver.
//   node bench/page_downloads_bench.mjs      (after scripts/build; needs Xvfb and openbox)
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { App, Desktop, startHub, waitFor } from "../tests/e2e/lib/harness.mjs";

const BIG = Number(process.env.BENCH_TASKS ?? 2000);
const SMALL = 20;
const LONG_TASK_LIMIT = 50;
const MiB = 1 << 20;


// Three slow files take the three slots for the whole run; every other task stays Pending.
const files = (from, to) =>
  Array.from({ length: to - from }, (_, k) => {
    const i = from + k;
    return { filename: `f${String(i).padStart(4, "0")}.gguf`, size: i < 3 ? 16 * MiB : 1024 * MiB };
  });

// Collects long tasks and frame intervals in the page between start() and stop().
const PROBE = `(() => {
  if (window.__bench) return true;
  const b = (window.__bench = { long: [], frames: [], on: false, events: 0 });
  new PerformanceObserver((list) => {
    if (b.on) for (const e of list.getEntries()) b.long.push(Math.round(e.duration));
  }).observe({ entryTypes: ["longtask"] });
  let last = 0;
  const frame = (t) => {
    if (b.on && last) b.frames.push(t - last);
    last = t;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  window.__BRISEL_BRIDGE__.listen("download-event", (e) => { if (b.on && e.payload.type === "progress") b.events++; });
  b.start = () => { b.long = []; b.frames = []; b.events = 0; b.on = true; };
  b.stop = () => { b.on = false; const f = b.frames.slice().sort((x, y) => x - y);
    return { long: b.long, events: b.events, frames: f.length, p95: f[Math.floor(f.length * 0.95)] ?? 0, max: f.at(-1) ?? 0 }; };
  return true;
})()`;

// BENCH_PROFILE=1: the main thread's processor profile (self time per function, on stderr) of
// the opening and of the scroll.
// BENCH_PROFILE=trace: the main thread's timeline instead (script, style, layout, paint, each
// event of 1 ms or more).
let tracing = null;
async function profileStart(page) {
  if (!process.env.BENCH_PROFILE) return;
  if (process.env.BENCH_PROFILE === "trace") {
    const events = [];
    const off = page.on((m) => m.method === "Tracing.dataCollected" && events.push(...m.params.value));
    const done = new Promise((r) => { const o = page.on((m) => m.method === "Tracing.tracingComplete" && (o(), r())); });
    tracing = { events, off, done };
    await page.send("Tracing.start", { categories: "devtools.timeline,disabled-by-default-devtools.timeline", transferMode: "ReportEvents" });
    return;
  }
  await page.send("Profiler.enable");
  await page.send("Profiler.setSamplingInterval", { interval: 200 });
  await page.send("Profiler.start");
}
async function profileStop(page, label) {
  if (!process.env.BENCH_PROFILE) return;
  if (tracing) {
    await page.send("Tracing.end");
    await tracing.done;
    tracing.off();
    const { events } = tracing;
    tracing = null;
    const main = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain");
    const kinds = new Set(["FunctionCall", "EventDispatch", "TimerFire", "FireAnimationFrame", "UpdateLayoutTree", "Layout", "PrePaint", "Paint", "CompositeLayers", "MinorGC", "MajorGC", "RunMicrotasks", "ParseHTML", "HitTest"]);
    const lines = events
      .filter((e) => main && e.pid === main.pid && e.tid === main.tid && e.ph === "X" && kinds.has(e.name) && e.dur >= 1000)
      .map((e) => {
        const d = e.args?.beginData ?? e.args?.data ?? {};
        const extra = e.name === "UpdateLayoutTree" ? ` elements=${e.args?.elementCount}` : e.name === "Layout" ? ` dirty=${d.dirtyObjects}/${d.totalObjects}` : e.name === "EventDispatch" ? ` ${d.type}` : "";
        return `${(e.ts / 1000).toFixed(1)} ${(e.dur / 1000).toFixed(1).padStart(7)}ms ${e.name}${extra}`;
      });
    console.error(`--- ${label} (trace)\n${lines.join("\n")}`);
    return;
  }
  const { profile } = await page.send("Profiler.stop");
  const self = new Map();
  const dt = profile.timeDeltas;
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  profile.samples.forEach((id, i) => {
    const n = byId.get(id);
    const k = `${n.callFrame.functionName || "(anon)"} ${n.callFrame.url.split("/").pop()}:${n.callFrame.lineNumber}:${n.callFrame.columnNumber}`;
    self.set(k, (self.get(k) ?? 0) + (dt[i + 1] ?? 0) / 1000);
  });
  const top = [...self].filter(([k]) => !k.startsWith("(idle)")).sort((a, b) => b[1] - a[1]).slice(0, 25);
  console.error(`--- ${label}\n${top.map(([k, v]) => `${v.toFixed(1).padStart(8)}ms ${k}`).join("\n")}`);
}

async function measure(page, label) {
  // Opening: from the click on the sidebar entry to the first frame that shows the cards.
  await page.evaluate(`document.querySelector('[data-page="discover"]').click(); true`);
  await sleep(500);
  await page.evaluate("window.__bench.start(); true");
  await profileStart(page);
  const open = await page.evaluate(`new Promise((done) => {
    const t0 = performance.now();
    document.querySelector('[data-testid="sidebar"] [data-page="downloads"]').click();
    const check = () => document.querySelector('[data-testid="download-card"]')
      ? requestAnimationFrame(() => done(performance.now() - t0)) : requestAnimationFrame(check);
    check();
  })`);
  await sleep(300);
  await profileStop(page, `${label}, opening`);
  const opening = await page.evaluate("window.__bench.stop()");
  // Scrolling: wheel steps down the whole list and back, while the transfers report.
  const { cards, height } = await page.evaluate(`({ cards: document.querySelectorAll('[data-testid="download-card"]').length,
    height: document.querySelector('[data-testid="main-content"]').scrollHeight })`);
  await page.evaluate("window.__bench.start(); true");
  await profileStart(page);
  // The same wheel steps for both lists: 24 notches of 120 px down and back up.
  const steps = 24;
  const delta = 120;
  for (const dir of [1, -1])
    for (let i = 0; i < steps; i++) {
      await page.send("Input.dispatchMouseEvent", { type: "mouseWheel", x: 700, y: 400, deltaX: 0, deltaY: dir * delta });
      await sleep(30);
    }
  await sleep(200);
  const scrolling = await page.evaluate("window.__bench.stop()");
  await profileStop(page, `${label}, scrolling`);
  return { label, open, opening, scrolling, cards, height };
}

async function main() {
  const hub = await startHub();
  const spec = {};
  for (const f of files(0, BIG)) spec[`owner/bench/${f.filename}`] = f.filename < "f0003" ? { size: f.size, rate: 128 * 1024 } : { size: 1 };
  await fetch(`${hub.url}/__control/set`, { method: "POST", body: JSON.stringify({ files: spec }) });
  const desktop = await Desktop.start();
  const app = await App.start(desktop, { env: { HF_ENDPOINT: hub.url } });
  const results = [];
  try {
    const page = await app.page();
    const dir = join(app.home, "models");
    mkdirSync(dir, { recursive: true });
    const start = (list) =>
      page.settle(`(b) => b.invoke("start_download_batch", { repoId: "owner/bench", saveDir: ${JSON.stringify(dir)},
        mirrorUrl: ${JSON.stringify(hub.url)}, token: null, files: ${JSON.stringify(list)} })`);
    const badge = (n) => page.evaluate(`document.querySelector('[data-testid="downloads-badge"]')?.textContent === "${n}"`);
    await page.evaluate(PROBE);

    let r = await start(files(0, SMALL));
    if (!r.ok) throw new Error(JSON.stringify(r));
    await waitFor(`${SMALL} tasks in the store`, () => badge(SMALL), { timeout: 60000 });
    // A first round warms the page's code up; the second one is measured.
    await measure(page, "warm-up");
    results.push(await measure(page, `${SMALL} tasks`));

    r = await start(files(SMALL, BIG));
    if (!r.ok) throw new Error(JSON.stringify(r));
    // Pending tasks send no event of their own. A pause of the last one does (it stays Pending
    // natively), and an event of a task the page does not know makes it load the native list.
    await page.settle(`(b) => b.invoke("pause_download", { taskId: ${JSON.stringify(r.value.at(-1))} })`);
    await waitFor(`${BIG} tasks in the store`, () => badge(BIG), { timeout: 120000 });
    results.push(await measure(page, `${BIG} tasks`));
    await desktop.screenshot("bench-downloads-2000.png");
  } finally {
    await app.stop();
    await desktop.stop();
    app.cleanup();
    hub.kill();
  }

  const [small, big] = results;
  const longest = (part) => (m) => Math.max(0, ...m[part].long);
  const over = (part) => (m) => m[part].long.filter((d) => d > LONG_TASK_LIMIT).length;
  const row = (name, a, b, ratio, target) =>
    console.log(`${name.padEnd(44)}${String(a).padStart(14)}${String(b).padStart(14)}${String(ratio).padStart(8)}  ${target}`);
  console.log(`${"measure".padEnd(44)}${`${BIG} tasks`.padStart(14)}${`${SMALL} tasks`.padStart(14)}${"ratio".padStart(8)}  target`);
  const ms = (v) => `${v.toFixed(1)} ms`;
  row("open the page: click to cards painted", ms(big.open), ms(small.open), (big.open / small.open).toFixed(2), "-");
  for (const part of ["opening", "scrolling"]) {
    const l = longest(part);
    const o = over(part);
    row(`longest task, ${part}`, `${l(big)} ms`, `${l(small)} ms`, "-", `<= ${LONG_TASK_LIMIT} ms${l(big) > LONG_TASK_LIMIT ? "  MISS" : ""}`);
    row(`tasks over ${LONG_TASK_LIMIT} ms, ${part}`, o(big), o(small), "-", `0${o(big) > 0 ? "  MISS" : ""}`);
  }
  row("frame interval while scrolling, p95", ms(big.scrolling.p95), ms(small.scrolling.p95), (big.scrolling.p95 / small.scrolling.p95).toFixed(2), "<= 1.50");
  row("frame interval while scrolling, max", ms(big.scrolling.max), ms(small.scrolling.max), "-", "-");
  row("cards drawn (of the list)", big.cards, small.cards, "-", "on screen only");
  row("progress events during the scroll", big.scrolling.events, small.scrolling.events, "-", "> 0");
}

await main();

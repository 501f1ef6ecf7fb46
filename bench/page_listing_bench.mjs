#!/usr/bin/env node
// The Discover page with a 10,000-file listing, measured in the real program over its remote
// debugging port against the fake hub: the time from the listing's answer reaching the page to
// the painted table, and from a filter click to the repainted table. Prints one table and exits
// 0; a row above its goal is marked MISS.
//
// Run after a build: node bench/page_listing_bench.mjs   (BENCH_RUNS, default 7)
// It needs Xvfb and openbox, like the end-to-end tests, whose harness it uses.
import { spawn } from "node:child_process";
import { resolve } from "node:path";
import { App, Desktop, startHub, waitFor } from "../tests/e2e/lib/harness.mjs";

const FILES = 10000;
const RUNS = Number(process.env.BENCH_RUNS ?? 7);
// Lengths 7, 3 and 2 (the large-file entries) are coprime, so every filter combination below
// keeps rows.
const QUANTS = ["Q2_K", "Q3_K_M", "Q4_K_M", "Q4_K_S", "Q5_K_M", "Q6_K", "Q8_0"];
const EXTS = [".gguf", ".safetensors", ".bin"];

function listing(tag) {
  const out = [];
  for (let i = 0; i < FILES; i++) {
    const e = {
      type: "file",
      oid: i.toString(16).padStart(40, "0"),
      size: 1000 + i,
      path: `${tag}/part${String(i % 40).padStart(2, "0")}/model-${String(i).padStart(5, "0")}-${QUANTS[i % QUANTS.length]}${EXTS[i % EXTS.length]}`,
    };
    if (i % 2) e.lfs = { oid: i.toString(16).padStart(64, "0"), size: (i % 97) * 123456789, pointerSize: 134 };
    out.push(e);
  }
  return out;
}


// BENCH_PROFILE=1: the processor profile of the page's main thread over the replaced listings
// and over the filter changes (self time per function, on stderr), and the split of each
// measure into the time to React's commit and the time to the paint.
const PROFILE = !!process.env.BENCH_PROFILE;
// BENCH_PROFILE=trace: the renderer's main-thread work by kind instead (style, layout, paint, script).
async function traced(page, label, fn) {
  const events = [];
  const off = page.on((m) => m.method === "Tracing.dataCollected" && events.push(...m.params.value));
  const done = new Promise((r) => { const o = page.on((m) => m.method === "Tracing.tracingComplete" && (o(), r())); });
  await page.send("Tracing.start", { categories: "devtools.timeline,blink,v8", transferMode: "ReportEvents" });
  const out = await fn();
  await page.send("Tracing.end");
  await done;
  off();
  const main = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain");
  const byName = new Map();
  for (const e of events)
    if (main && e.pid === main.pid && e.tid === main.tid && e.ph === "X" && e.dur)
      byName.set(e.name, (byName.get(e.name) ?? 0) + e.dur / 1000);
  const top = [...byName].sort((a, b) => b[1] - a[1]).slice(0, 25);
  console.error(`--- ${label} (trace, nested events counted in each)\n${top.map(([k, v]) => `${v.toFixed(1).padStart(8)}ms ${k}`).join("\n")}`);
  return out;
}

async function profiled(page, label, fn) {
  if (!PROFILE) return fn();
  if (process.env.BENCH_PROFILE === "trace") return traced(page, label, fn);
  await page.send("Profiler.enable");
  await page.send("Profiler.setSamplingInterval", { interval: 200 });
  await page.send("Profiler.start");
  const out = await fn();
  const { profile } = await page.send("Profiler.stop");
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  profile.samples.forEach((id, i) => {
    const n = byId.get(id);
    const k = `${n.callFrame.functionName || "(anon)"} ${n.callFrame.url.split("/").pop()}:${n.callFrame.lineNumber}:${n.callFrame.columnNumber}`;
    self.set(k, (self.get(k) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
  });
  const top = [...self].filter(([k]) => !k.startsWith("(idle)")).sort((a, b) => b[1] - a[1]).slice(0, 30);
  console.error(`--- ${label}\n${top.map(([k, v]) => `${v.toFixed(1).padStart(8)}ms ${k}`).join("\n")}`);
  return out;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// In the page: fetch a repository through the input and wait for the painted table; answer the
// time from the listing's answer (a mark the input sets) to the paint (an attribute the table
// sets one frame and one task after the commit).
const MEASURE_LISTING = (repo) => `(async () => {
  performance.clearMarks("discover-listing-answer");
  const table = () => document.querySelector('[data-testid="table"]');
  table()?.removeAttribute("data-painted");
  const field = document.querySelector('[data-testid="repo-field"]');
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  set.call(field, ${JSON.stringify(repo)});
  field.dispatchEvent(new Event("input", { bubbles: true }));
  await new Promise((r) => setTimeout(r, 0));
  document.querySelector('[data-testid="get-files"]').click();
  for (let i = 0; i < 1200; i++) {
    await new Promise((r) => setTimeout(r, 25));
    const mark = performance.getEntriesByName("discover-listing-answer")[0];
    const painted = Number(table()?.getAttribute("data-painted"));
    if (mark && painted > mark.startTime && document.querySelector('[data-testid="repo-line"]')?.textContent.includes(${JSON.stringify(repo)})) {
      window.__split = (window.__split ?? []).concat([["listing", Number(table().getAttribute("data-committed")) - mark.startTime, painted - mark.startTime]]);
      return painted - mark.startTime;
    }
  }
  throw new Error("the table was not painted");
})()`;

// In the page: one click on a chip (or a typed size), timed from just before the click to the
// repainted table.
const MEASURE_FILTER = (action) => `(async () => {
  const table = () => document.querySelector('[data-testid="table"]');
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  table()?.removeAttribute("data-painted");
  const t0 = performance.now();
  ${action}
  for (let i = 0; i < 400; i++) {
    await new Promise((r) => setTimeout(r, 5));
    const painted = Number(table()?.getAttribute("data-painted"));
    if (painted > t0) { window.__split = (window.__split ?? []).concat([["filter", Number(table().getAttribute("data-committed")) - t0, painted - t0]]); return painted - t0; }
  }
  throw new Error("the table was not repainted");
})()`;

// The peer: the same listing drawn by plain DOM code in the same window (the same classes, the
// same 50 rows of a checkbox, an icon, the path, two tags and the size), with the chip counts
// and the filters written as plain loops. It is what the engine itself needs for this work.
const PEER = `(() => {
  const GIB = 1024 ** 3, exts = [".gguf", ".safetensors", ".bin", ".ckpt", ".onnx"];
  const size = (e) => (e.lfs && typeof e.lfs.size === "number" ? e.lfs.size : e.size || 0);
  const box = document.createElement("div");
  box.style.cssText = "position:fixed;left:240px;top:60px;right:20px;bottom:20px;z-index:9999;overflow:hidden;background:var(--bg-primary)";
  const table = document.createElement("table");
  table.className = "w-full table-fixed border-collapse text-sm";
  const body = document.createElement("tbody");
  table.appendChild(body); box.appendChild(table);
  let all = [], f = { format: null, quant: null, min: 0 };
  const cell = (tr, cls) => { const td = document.createElement("td"); td.className = cls; tr.appendChild(td); return td; };
  const draw = () => {
    const rows = [];
    for (const e of all) {
      if (f.quant && !e.path.includes(f.quant)) continue;
      if (f.format && !e.path.toLowerCase().endsWith(f.format)) continue;
      if (f.min > 0 && size(e) < f.min) continue;
      rows.push(e);
    }
    body.textContent = "";
    for (const e of rows.slice(0, 50)) {
      const tr = document.createElement("tr");
      tr.className = "border-t border-[var(--border-subtle)]";
      const b = document.createElement("button");
      b.className = "inline-flex size-4 rounded-sm border border-solid border-[var(--text-muted)]";
      cell(tr, "h-9 px-3").appendChild(b);
      const c = cell(tr, "h-9 px-3"), d = document.createElement("div");
      d.className = "flex min-w-0 items-center gap-2";
      d.innerHTML = '<svg viewBox="0 0 24 24" class="h-4 w-4" fill="none" stroke="currentColor"><path d="M15 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V7Z"/></svg>';
      const s = document.createElement("span"); s.className = "max-w-[400px] truncate"; s.title = e.path; s.textContent = e.path; d.appendChild(s);
      const t = document.createElement("span"); t.className = "inline-flex rounded-full border px-1.5 text-[10px]"; t.textContent = e.path.slice(e.path.lastIndexOf(".")); d.appendChild(t);
      c.appendChild(d);
      cell(tr, "h-9 px-3").textContent = size(e) + " B";
      body.appendChild(tr);
    }
    return rows.length;
  };
  const paint = (t0) => new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(performance.now() - t0), 0)));
  window.__peer = {
    async load(list) {
      const t0 = performance.now();
      all = list.filter((e) => e && typeof e.path === "string");
      const counts = new Map(), tags = new Set();
      for (const e of all) { const p = e.path.toLowerCase(); for (const x of exts) if (p.endsWith(x)) counts.set(x, (counts.get(x) || 0) + 1);
        for (const m of e.path.match(/Q\\d+(?:_[A-Z0-9]+)+/g) || []) tags.add(m); }
      for (const tag of tags) { let n = 0; for (const e of all) if (e.path.includes(tag)) n++; counts.set(tag, n); }
      f = { format: null, quant: null, min: 0 };
      draw();
      return paint(t0);
    },
    async filter(next) { await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))); const t0 = performance.now(); f = { ...f, ...next }; draw(); return paint(t0); },
    show(on) { if (on) document.body.appendChild(box); else box.remove(); },
  };
})()`;
const PEER_FILTERS = [
  { format: ".gguf" },
  { quant: "Q4_K_M" },
  { min: 2.5 * 1024 ** 3 },
  { format: null, quant: null },
  { min: 0 },
];

const chip = (row, value) => `document.querySelector('[data-testid="${row}"] [data-chip="${value}"]').click();`;
const typeSize = (id, v) => `{ const f = document.querySelector('[data-testid="${id}"]');
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(f, ${JSON.stringify(v)});
  f.dispatchEvent(new Event("input", { bubbles: true })); }`;
const FILTERS = [
  ["format chip", chip("format-chips", ".gguf")],
  ["quant chip", chip("quant-chips", "Q4_K_M")],
  ["size min", typeSize("size-min", "2.5")],
  ["all again", `${chip("format-chips", "")} ${chip("quant-chips", "")}`],
  ["size cleared", typeSize("size-min", "")],
];

async function main() {
  const hub = await startHub();
  await fetch(`${hub.url}/__control/set`, {
    method: "POST",
    body: JSON.stringify({ repos: { "bench/big-a": { entries: listing("a") }, "bench/big-b": { entries: listing("b") } } }),
  });
  const desktop = await Desktop.start();
  let app;
  try {
    // A first start stores the fake hub as the mirror, so no request (not even a fallback)
    // leaves this machine; the measured program starts with it.
    const setup = await App.start(desktop, { env: { HF_ENDPOINT: hub.url } });
    const first = await setup.page();
    await first.evaluate(`localStorage.setItem("kelvorn-settings", JSON.stringify({ language: "en-US", mirrorUrl: ${JSON.stringify(hub.url)} })); true`);
    await first.send("Runtime.evaluate", { expression: `window.__BRISEL_BRIDGE__.invoke("exit_app"); 1` }).catch(() => {});
    await setup.child.exitWithin(15000);
    first.close();
    app = await App.start(desktop, { home: setup.home, instance: setup.instance, env: { HF_ENDPOINT: hub.url } });
    const page = await app.page();
    await waitFor("the Discover page", () => page.evaluate(`!!document.querySelector('[data-testid="repo-field"]')`));

    const firstPaint = await profiled(page, "first listing", () => page.evaluate(MEASURE_LISTING("bench/big-a")));
    const replaced = [];
    await profiled(page, "listings replaced", async () => {
      for (let i = 0; i < RUNS; i++) replaced.push(await page.evaluate(MEASURE_LISTING(i % 2 ? "bench/big-a" : "bench/big-b")));
    });
    const filters = {};
    await profiled(page, "filter changes", async () => {
      for (let i = 0; i < RUNS; i++)
        for (const [name, action] of FILTERS) (filters[name] ??= []).push(await page.evaluate(MEASURE_FILTER(action)));
    });
    if (PROFILE)
      console.error(
        "--- [kind, to commit, to paint] ms\n" +
          (await page.evaluate("window.__split")).map(([k, c, p]) => `${k} ${c.toFixed(1)} ${p.toFixed(1)}`).join("\n"),
      );

    // The peer, in the same window, on the same two listings.
    await page.evaluate(PEER);
    const peerListing = [];
    const peerFilters = [];
    await page.evaluate(`window.__peer.show(true)`);
    for (let i = 0; i < RUNS; i++) {
      const repo = i % 2 ? "bench/big-a" : "bench/big-b";
      peerListing.push(await page.evaluate(`window.__BRISEL_BRIDGE__.invoke("fetch_repo_files", { repoId: "${repo}", mirrorUrl: ${JSON.stringify(hub.url)}, token: null }).then((l) => window.__peer.load(l))`));
      for (const f of PEER_FILTERS) peerFilters.push(await page.evaluate(`window.__peer.filter(${JSON.stringify(f)})`));
    }
    await page.evaluate(`window.__peer.show(false)`);
    const ours = { listing: median(replaced), filter: median(Object.values(filters).flat()) };
    const peer = { listing: median(peerListing), filter: median(peerFilters) };

    const rows = [
      ["10,000-file listing, first table", firstPaint, 200],
      [`10,000-file listing, replacing one (median of ${RUNS})`, median(replaced), 200],
      [`10,000-file listing, replacing one (worst of ${RUNS})`, Math.max(...replaced), 200],
      ...Object.entries(filters).map(([name, xs]) => [`filter change: ${name} (median of ${RUNS})`, median(xs), 50]),
      [`filter change: worst of all ${RUNS * FILTERS.length}`, Math.max(...Object.values(filters).flat()), 50],
    ];
    console.log(`${"measure".padEnd(52)} ${"ms".padStart(8)} ${"goal".padStart(8)}`);
    for (const [name, ms, goal] of rows)
      console.log(`${name.padEnd(52)} ${ms.toFixed(1).padStart(8)} ${`< ${goal}`.padStart(8)}${ms < goal ? "" : "  MISS"}`);
    console.log("");
    console.log(`${"against the plain-DOM peer in the same window".padEnd(52)} ${"ours".padStart(8)} ${"peer".padStart(8)} ${"ratio".padStart(7)}`);
    for (const k of ["listing", "filter"])
      console.log(`${`${k === "listing" ? "listing replaced" : "filter change"}, median`.padEnd(52)} ${ours[k].toFixed(1).padStart(8)} ${peer[k].toFixed(1).padStart(8)} ${(ours[k] / peer[k]).toFixed(2).padStart(7)}`);
  } finally {
    await app?.stop();
    app?.cleanup();
    await desktop.stop();
    hub.kill();
  }
}

await main();

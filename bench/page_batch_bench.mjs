// The page's answer while a large batch ends at once, in the real program: a batch whose every
// file fails (the hub answers 404) and one whose every file completes (files of one byte), with
// the Downloads page shown. Each case starts a fresh program, starts the batch through the bridge
// and, until the page shows every task in its final section, pings the page: from outside (a
// Runtime.evaluate round trip over the debugging port, one after another) and from inside (the
// longest gap in a chain of short timers). The peer is the same case with a batch of 20 files.
//   node bench/page_batch_bench.mjs      (after scripts/build; needs Xvfb and openbox)
// BENCH_SIZES (2000,6000,20000): the batch sizes. BENCH_BEFORE=<another kelvorn_brisel> runs every
// case with that build too, right after ours (an earlier page); BENCH_BEFORE_SIZES its sizes
// (the same by default). BENCH_CASE_TIMEOUT (600 s): a case not done by then is reported as such.
// BENCH_KINDS (fail,complete). BENCH_PROFILE=1: the page's processor profile of each case of ours
// (self time per function, on stderr).
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { APP, App, Desktop, startHub } from "../tests/e2e/lib/harness.mjs";

const sizes = (v, d) => (v ?? d).split(",").map(Number).filter((n) => n > 0);
const SIZES = sizes(process.env.BENCH_SIZES, "2000,6000,20000");
const BEFORE = process.env.BENCH_BEFORE ? resolve(process.env.BENCH_BEFORE) : null;
const BEFORE_SIZES = sizes(process.env.BENCH_BEFORE_SIZES, SIZES.join(","));
const KINDS = (process.env.BENCH_KINDS ?? "fail,complete").split(",");
const CASE_TIMEOUT = Number(process.env.BENCH_CASE_TIMEOUT ?? 600) * 1000;
const PEER = 20;
const GOAL_MS = 100;
const SCREENSHOT = process.env.BENCH_SCREENSHOT;
const PROFILE = !!process.env.BENCH_PROFILE;

async function profileStop(page, label) {
  const { profile } = await page.send("Profiler.stop", {}, 120000);
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  profile.samples.forEach((id, i) => {
    const n = byId.get(id);
    const k = `${n.callFrame.functionName || "(anon)"} ${n.callFrame.url.split("/").pop()}:${n.callFrame.lineNumber}:${n.callFrame.columnNumber}`;
    self.set(k, (self.get(k) ?? 0) + (profile.timeDeltas[i + 1] ?? 0) / 1000);
  });
  const top = [...self].filter(([k]) => !k.startsWith("(idle)")).sort((a, b) => b[1] - a[1]).slice(0, 25);
  console.error(`--- ${label}\n${top.map(([k, v]) => `${v.toFixed(1).padStart(8)}ms ${k}`).join("\n")}`);
}

// The page-side probe: the longest gap between two turns of a 5 ms timer chain.
const PROBE = `(() => {
  const p = (window.__probe = { max: 0, on: true, long: [] });
  new PerformanceObserver((list) => {
    if (p.on) for (const e of list.getEntries()) p.long.push(Math.round(e.duration));
  }).observe({ entryTypes: ["longtask"] });
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    if (now - last > p.max) p.max = now - last;
    last = now;
    if (p.on) setTimeout(tick, 5);
  };
  setTimeout(tick, 5);
  return true;
})()`;

// Digits of a section heading's count, whatever the language's grouping.
const sectionCount = (section) =>
  `(() => { const h = document.querySelector('[data-testid="section-${section}"]'); return h ? Number(h.textContent.replace(/\\D/g, "")) : 0; })()`;

async function runCase(hub, desktop, bin, kind, n) {
  const app = await App.start(desktop, { bin, env: { HF_ENDPOINT: hub.url } });
  try {
    const page = await app.page();
    const dir = join(app.home, "models");
    mkdirSync(dir, { recursive: true });
    const repo = kind === "fail" ? "owner/missing" : "owner/small";
    const files = Array.from({ length: n }, (_, i) => ({ filename: `d${Math.floor(i / 1000)}/f${i}.bin`, size: 1 }));
    await page.evaluate(`document.querySelector('[data-testid="sidebar"] [data-page="downloads"]').click(); true`);
    // The window's start settles first (its late modules, fonts and first loads).
    await sleep(3000);
    await page.evaluate(PROBE);
    const profiling = PROFILE && bin === APP && n !== PEER;
    if (profiling) {
      await page.send("Profiler.enable");
      await page.send("Profiler.setSamplingInterval", { interval: 500 });
      await page.send("Profiler.start");
    }
    // Not awaited in the page's evaluation, so that the pings below are answered meanwhile.
    await page.evaluate(`window.__batch = window.__BRISEL_BRIDGE__.invoke("start_download_batch", { repoId: ${JSON.stringify(repo)},
      saveDir: ${JSON.stringify(dir)}, mirrorUrl: null, token: null, files: ${JSON.stringify(files)} }).then(() => "ok", (e) => String(e)); true`);
    const t0 = performance.now();
    let longest = 0;
    let pings = 0;
    const section = kind === "fail" ? "failed" : "completed";
    let done = false;
    let timedOut = false;
    while (!done) {
      const s = performance.now();
      const count = await page.evaluate(sectionCount(section)).catch(() => 0);
      const rt = performance.now() - s;
      pings++;
      if (rt > longest) longest = rt;
      done = count === n;
      if (!done && performance.now() - t0 > CASE_TIMEOUT) {
        timedOut = true;
        break;
      }
      if (!done) await sleep(10);
    }
    const elapsed = performance.now() - t0;
    // A short tail: what the last event sets going (renders, loads of the list) counts too.
    for (let i = 0; i < 20; i++) {
      const s = performance.now();
      await page.evaluate("1");
      longest = Math.max(longest, performance.now() - s);
      await sleep(25);
    }
    const inside = await page.evaluate("(window.__probe.on = false, window.__probe.max)");
    if (profiling) {
      await profileStop(page, `${kind} ${n}`);
      const long = await page.evaluate("window.__probe.long");
      console.error(`long tasks: ${long.length}, over 100 ms: ${long.filter((d) => d > 100).length}, longest: ${long.sort((a, b) => b - a).slice(0, 12).join(" ")}`);
    }
    const answer = await page.evaluate("window.__batch");
    if (answer !== "ok") throw new Error(`start_download_batch: ${answer}`);
    if (SCREENSHOT && !timedOut && n === Math.max(...SIZES) && bin === APP) await desktop.screenshot(`bench-batch-${kind}-${n}.png`);
    return { longest, inside, elapsed, pings, timedOut };
  } finally {
    await app.stop();
    app.cleanup();
  }
}

async function main() {
  const hub = await startHub();
  const spec = {};
  const biggest = Math.max(...SIZES, ...BEFORE_SIZES, PEER);
  for (let i = 0; i < biggest; i++) spec[`owner/small/d${Math.floor(i / 1000)}/f${i}.bin`] = { size: 1 };
  await hub.set({ files: spec });
  const desktop = await Desktop.start();
  const programs = [{ name: "ours", bin: APP, sizes: SIZES }];
  if (BEFORE) programs.push({ name: "before", bin: BEFORE, sizes: BEFORE_SIZES });
  const fmt = (v) => `${v.toFixed(0)} ms`;
  console.log(
    `${"build".padEnd(8)}${"batch".padEnd(22)}${"longest answer".padStart(16)}${"page's gap".padStart(13)}${"peer (20)".padStart(12)}${"ratio".padStart(8)}${"batch to shown".padStart(16)}  goal`,
  );
  try {
    for (const kind of KINDS)
      for (const program of programs) {
        const peer = await runCase(hub, desktop, program.bin, kind, PEER);
        for (const n of program.sizes) {
          const r = await runCase(hub, desktop, program.bin, kind, n);
          const worst = Math.max(r.longest, r.inside);
          const verdict = r.timedOut ? `not shown in ${CASE_TIMEOUT / 1000} s  MISS` : worst <= GOAL_MS ? `<= ${GOAL_MS} ms ok` : `<= ${GOAL_MS} ms  MISS`;
          console.log(
            `${program.name.padEnd(8)}${`${n.toLocaleString("en-US")} files ${kind === "fail" ? "failing" : "completing"}`.padEnd(22)}` +
              `${fmt(r.longest).padStart(16)}${fmt(r.inside).padStart(13)}${fmt(Math.max(peer.longest, peer.inside)).padStart(12)}` +
              `${(worst / Math.max(peer.longest, peer.inside)).toFixed(1).padStart(8)}${`${(r.elapsed / 1000).toFixed(1)} s`.padStart(16)}  ${verdict}`,
          );
        }
      }
  } finally {
    await desktop.stop();
    hub.kill();
  }
}

await main();

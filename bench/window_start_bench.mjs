// The window's start: the desktop program against the floor program (bench/window_floor, a
// minimal Qt WebEngine window with a static page and a sidebar), each started the same way
// under one Xvfb display with a fresh home (so a fresh web profile), taking turns. Each run is
// timed from the spawn to the page's "sidebar-painted" mark (its time origin plus the mark,
// both on the system clock), read over the remote debugging port once the page is there.
//
//   node bench/window_start_bench.mjs            (BENCH_RUNS rounds, default 9; BENCH_LANG=de-DE)
//
// BENCH_BEFORE=<path of another kelvorn_brisel> adds that build to the turns (an earlier build,
// to compare in the same sitting).
//
// BENCH_PROFILE=1 also prints, per program, where its start went: spawn to the page's
// navigation, to the entry page's arrival, to the page module's request and its reply (the
// desktop program's own time stamps, BRISEL_START_TRACE), to the end of the modules' first run,
// to the first render's commit and to the mark.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir, loadavg } from "node:os";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { BIN_DIR, Cdp, Desktop, freePort, waitFor } from "../tests/e2e/lib/harness.mjs";

const RUNS = Number(process.env.BENCH_RUNS ?? 9);
const LANG = process.env.BENCH_LANG ?? "en-US";
const PROFILE = !!process.env.BENCH_PROFILE;
const GOAL = 1.2;

const programs = [
  { name: "floor (Qt WebEngine, static page)", bin: join(BIN_DIR, "brisel_window_floor") },
  { name: "kelvorn_brisel", bin: join(BIN_DIR, "kelvorn_brisel") },
];
if (process.env.BENCH_BEFORE) programs.push({ name: "kelvorn_brisel, BENCH_BEFORE", bin: resolve(process.env.BENCH_BEFORE) });

const now = () => performance.timeOrigin + performance.now();

async function startOnce(desktop, program) {
  const home = mkdtempSync(join(tmpdir(), "brisel-start-bench-"));
  const runtime = join(home, "run");
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  const port = await freePort();
  const posix = LANG.replace("-", "_") + ".UTF-8";
  const env = {
    ...desktop.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_RUNTIME_DIR: runtime,
    LANG: posix,
    LANGUAGE: LANG.replace("-", "_"),
    LC_ALL: posix,
    BRISEL_INSTANCE_NAME: `KelvornBriselStartBench_${process.pid}_${Math.random().toString(36).slice(2)}`,
    BRISEL_SECRET_STORE: "file",
    HF_ENDPOINT: "http://127.0.0.1:9",
    BRISEL_SERVICE_URL: "http://127.0.0.1:9/api/v1/public",
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
  };
  if (PROFILE) env.BRISEL_START_TRACE = "1";
  delete env.BRISEL_LOG;
  if (process.getuid?.() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = "1";
  const t0 = now();
  const child = spawn(program.bin, [], { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((r) => child.once("exit", r));
  let cdp;
  try {
    const target = await waitFor(
      "the page over remote debugging",
      async () => {
        if (child.exitCode !== null) throw new Error(`${program.name} ended: ${stderr.slice(-1500)}`);
        const list = await (await fetch(`http://127.0.0.1:${port}/json`, { signal: AbortSignal.timeout(2000) })).json();
        return list.find((t) => t.type === "page" && /^(brisel|floor):\/\/app\//.test(t.url));
      },
      { timeout: 60000, interval: 20 },
    );
    cdp = await Cdp.connect(target.webSocketDebuggerUrl);
    const seen = await waitFor(
      "the sidebar painted",
      () =>
        cdp.evaluate(`(() => {
          const m = performance.getEntriesByName("sidebar-painted")[0];
          if (!m) return null;
          const nav = performance.getEntriesByType("navigation")[0] || {};
          const at = (name) => performance.getEntriesByName(name)[0]?.startTime ?? null;
          return { origin: performance.timeOrigin, mark: m.startTime, text: m.detail,
                   response: nav.responseEnd, module: at("page-module-start"), commit: at("sidebar-committed"),
                   lang: document.documentElement.lang };
        })()`),
      { timeout: 60000, interval: 20 },
    );
    const painted = seen.origin + seen.mark - t0;
    const page = (t) => (t == null ? null : seen.origin + t - t0);
    // The desktop program's own steps: "brisel-start <wall-clock ms> <step>" lines.
    const step = (re) => {
      const m = stderr.match(new RegExp(`^brisel-start ([0-9.]+) ${re}`, "m"));
      return m ? Number(m[1]) - t0 : null;
    };
    return {
      painted,
      navigation: seen.origin - t0,
      response: page(seen.response),
      module: page(seen.module),
      commit: page(seen.commit),
      script: [step("asked /assets/index-"), step("served /assets/index-")],
      // Every step of the program's own, the first time it came (ms after the spawn).
      steps: [...stderr.matchAll(/^brisel-start ([0-9.]+) (.+)$/gm)].reduce((all, [, at, name]) => {
        const key = name.replace(/-[A-Za-z0-9_-]{8}\.(js|css)$/, ".$1");
        if (!all.has(key)) all.set(key, Number(at) - t0);
        return all;
      }, new Map()),
      text: seen.text,
    };
  } finally {
    cdp?.close();
    child.kill("SIGTERM");
    const end = await Promise.race([exited, sleep(8000).then(() => "late")]);
    if (end === "late") {
      child.kill("SIGKILL");
      await exited;
    }
    rmSync(home, { recursive: true, force: true });
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const ms = (v) => (v == null ? "-" : v.toFixed(0).padStart(6));

const desktop = await Desktop.start();
const results = programs.map(() => []);
const loads = [loadavg()[0]];
try {
  // One start of each first, unmeasured: the binaries and libraries come into the page cache.
  for (const p of programs) await startOnce(desktop, p);
  for (let round = 0; round < RUNS; round++) {
    // Taking turns, in the other order every other round.
    const order = programs.map((_, i) => i);
    if (round % 2) order.reverse();
    for (const i of order) results[i].push(await startOnce(desktop, programs[i]));
    loads.push(loadavg()[0]);
  }
} finally {
  await desktop.stop();
}

const [floor, ours, before] = results;
const best = (rs) => Math.min(...rs.map((r) => r.painted));
const med = (rs) => median(rs.map((r) => r.painted));
console.log(`window start to the sidebar painted, fresh profile, ${RUNS} rounds each, taking turns; language ${LANG}; ` +
  `load average ${Math.min(...loads).toFixed(1)}-${Math.max(...loads).toFixed(1)}`);
console.log(`${"program".padEnd(36)} ${"best ms".padStart(8)} ${"median".padStart(8)}`);
for (const [i, p] of programs.entries()) console.log(`${p.name.padEnd(36)} ${best(results[i]).toFixed(0).padStart(8)} ${med(results[i]).toFixed(0).padStart(8)}`);
const ratioBest = best(ours) / best(floor);
const ratioMed = med(ours) / med(floor);
console.log(`${"ratio (ours / floor)".padEnd(36)} ${ratioBest.toFixed(2).padStart(8)} ${ratioMed.toFixed(2).padStart(8)}   goal <= ${GOAL}  ${ratioBest <= GOAL ? "ok" : "MISS"}`);
if (before) console.log(`${"ratio (BENCH_BEFORE / floor)".padEnd(36)} ${(best(before) / best(floor)).toFixed(2).padStart(8)} ${(med(before) / med(floor)).toFixed(2).padStart(8)}`);
console.log(`the sidebar's text at its first paint: ${JSON.stringify(ours[0].text)}`);
if (PROFILE) {
  for (const [i, p] of programs.entries()) {
    console.log(`\n${p.name}: spawn to   navigation  entry page  module asked  module served  modules run  first commit  sidebar painted (ms, each round)`);
    for (const r of results[i])
      console.log(`${"".padEnd(22)}${ms(r.navigation)}      ${ms(r.response)}        ${ms(r.script[0])}         ${ms(r.script[1])}       ${ms(r.module)}        ${ms(r.commit)}  ${ms(r.painted)}`);
  }
  // The program's own steps, median over the rounds (ms after the spawn), in the order they came.
  for (const [i, p] of programs.entries()) {
    const names = new Map();
    for (const r of results[i]) for (const [name, at] of r.steps) names.set(name, [...(names.get(name) ?? []), at]);
    if (!names.size) continue;
    console.log(`\n${p.name}: its own steps, median ms after the spawn`);
    const rows = [...names].map(([name, ats]) => [name, median(ats), ats.length]).sort((a, b) => a[1] - b[1]);
    for (const [name, at, n] of rows) console.log(`${"".padEnd(22)}${ms(at)}  ${name}${n < results[i].length ? ` (${n} rounds)` : ""}`);
  }
}

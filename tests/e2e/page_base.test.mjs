// The page's foundation in the real program: theme, language detection and choice, the sidebar's
// badge over a real batch, recovered tasks after a restart, the error fallback and right to left.
// The tests run in order and share one home (the restart needs the first run's profile).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { App, Desktop, startHub, waitFor } from "./lib/harness.mjs";

const FILES = ["alpha.gguf", "beta.gguf", "gamma.gguf"];
const zhCN = readFileSync(resolve(import.meta.dirname, "../../web/src/i18n/locales/zh-CN.ts"), "utf8");
const zhText = (key) => zhCN.match(new RegExp(`"${key.replace(/\./g, "\\.")}":\\s*"([^"]*)"`))[1];


const locale = (lang) => ({ LANG: lang, LC_ALL: undefined, LC_MESSAGES: undefined, LANGUAGE: undefined });
const sidebarLabels = (page) =>
  page.evaluate(`[...document.querySelectorAll('[data-testid="sidebar"] [data-page] [data-testid="sidebar-label"]')].map((l) => l.innerText.trim())`);
const badge = (page) => page.evaluate(`document.querySelector('[data-testid="downloads-badge"]')?.textContent ?? null`);
const click = (page, selector) => page.evaluate(`document.querySelector(${JSON.stringify(selector)}).click(); true`);
// The entry page drew the first frame itself and React took it over as it stood: had a text of
// the two differed, React would have replaced the frame and left the mismatch mark.
const firstFrameTakenOver = (page) =>
  page.evaluate(`({ mismatch: performance.getEntriesByName("first-frame-mismatch").map((m) => m.detail),
    takenOver: performance.getEntriesByName("first-frame-taken-over").length === 1 })`);
const setStoredLanguage = (page, language) =>
  page.evaluate(`(() => {
    const saved = JSON.parse(localStorage.getItem("kelvorn-settings") || "{}");
    saved.language = ${JSON.stringify(language)};
    localStorage.setItem("kelvorn-settings", JSON.stringify(saved));
    return true;
  })()`);

// The title bar's close button, pressed as a user does; the program ends with code 0.
async function quitByCloseButton(app) {
  const p = await app.page();
  const at = await p.evaluate(`(() => { const r = document.querySelector(".close-btn").getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`);
  for (const type of ["mousePressed", "mouseReleased"])
    await p.send("Input.dispatchMouseEvent", { type, ...at, button: "left", clickCount: 1 }).catch(() => {});
  assert.deepEqual(await app.child.exitWithin(15000), { code: 0, signal: null });
  app.cdp?.close();
  app.cdp = null;
}

// The content the fake hub serves for a {"size": N} file (tests/fakehub/routes_resolve.py).
function hubFileDigest(key, size) {
  const hash = createHash("sha256");
  for (let k = 0, left = size; left > 0; k++) {
    const block = createHash("sha256").update(`${key}:${k}`).digest();
    hash.update(block.subarray(0, Math.min(32, left)));
    left -= 32;
  }
  return hash.digest("hex");
}

describe("page foundation", { timeout: 300000 }, () => {
  let desktop, hub, app, page, home, startedAt, heldAtQuit;
  before(async () => {
    hub = await startHub();
    // The batch is still running when the program quits: each file is held at the hub past
    // its first MiB (a progress event is due there) until the resume after the restart.
    const files = Object.fromEntries(FILES.map((f, i) => [`owner/repo/${f}`, { size: (8 + i) << 20 }]));
    await hub.set({ files });
    for (const f of FILES) await hub.hold(`owner/repo/${f}`, 2 << 20);
    desktop = await Desktop.start();
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    app?.cleanup();
    hub?.kill();
  });

  test("under a Taiwanese locale the page takes zh-TW, not zh-CN", async () => {
    const tw = await App.start(desktop, { env: { HF_ENDPOINT: hub.url, ...locale("zh_TW.UTF-8") } });
    try {
      const p = await tw.page();
      await waitFor("the sidebar", () => p.evaluate(`!!document.querySelector('[data-testid="sidebar"]')`));
      assert.equal(await p.evaluate("navigator.language"), "zh-TW");
      assert.equal(await p.evaluate("document.documentElement.lang"), "zh-TW");
      assert.equal(await p.evaluate("document.documentElement.dir"), "ltr");
    } finally {
      await tw.stop();
      tw.cleanup();
    }
  });

  test("under a Chinese locale: zh-CN texts, the dark theme and the orange accent", async () => {
    startedAt = Date.now();
    app = await App.start(desktop, { env: { HF_ENDPOINT: hub.url, ...locale("zh_CN.UTF-8") } });
    home = app.home;
    page = await app.page();
    await waitFor("the sidebar", () => page.evaluate(`!!document.querySelector('[data-testid="sidebar"]')`));
    assert.equal(await page.evaluate("document.documentElement.lang"), "zh-CN");
    await waitFor("the zh-CN labels", async () => (await sidebarLabels(page))[0] === zhText("sidebar.discover"));
    assert.deepEqual(await sidebarLabels(page), ["sidebar.discover", "sidebar.downloads", "sidebar.local", "sidebar.settings", "kelMarket.title"].map(zhText));
    assert.deepEqual(await firstFrameTakenOver(page), { mismatch: [], takenOver: true });
    const look = await page.evaluate(`(() => {
      const css = (el, p) => el && getComputedStyle(el)[p];
      const active = document.querySelector('[data-page="discover"]');
      const button = [...document.querySelectorAll('[data-testid="page"] button')]
        .find((b) => css(b, "backgroundColor") === "rgb(232, 145, 58)");
      return {
        frame: css(document.querySelector('[data-testid="frame"]'), "backgroundColor"),
        sidebar: css(document.querySelector('[data-testid="sidebar"]'), "backgroundColor"),
        activeColor: css(active, "color"),
        activeBorder: css(active, "borderLeftColor"),
        button: button ? css(button, "color") : null,
        layout: document.querySelector('[data-testid="frame"]').dataset.layout,
      };
    })()`);
    assert.deepEqual(look, {
      frame: "rgb(12, 13, 14)",
      sidebar: "rgb(17, 18, 20)",
      activeColor: "rgb(232, 145, 58)",
      activeBorder: "rgb(232, 145, 58)",
      button: "rgb(255, 255, 255)",
      layout: "plain",
    });
    // Time from the program's start to the paint that first held the sidebar (the page's first
    // contentful paint: title bar and sidebar come in the page's first commit).
    const paintedAt = await page.evaluate(`(() => {
      const fcp = performance.getEntriesByName("first-contentful-paint")[0];
      return fcp ? performance.timeOrigin + fcp.startTime : null;
    })()`);
    assert.ok(paintedAt, "a first contentful paint");
    const dist = resolve(import.meta.dirname, "../../web/dist/assets");
    const module = readdirSync(dist).find((f) => f.endsWith(".js"));
    console.log(`# start to first painted sidebar: ${Math.round(paintedAt - startedAt)} ms; page module ${module}: ${statSync(join(dist, module)).size} bytes`);
    // The brand glow follows the pointer over the sidebar.
    const box = await page.evaluate(`(() => { const r = document.querySelector('[data-testid="sidebar"]').getBoundingClientRect(); return { x: r.left, y: r.top }; })()`);
    await page.send("Input.dispatchMouseEvent", { type: "mouseMoved", x: box.x + 60, y: box.y + 420 });
    const glow = await waitFor("the glow moved", () =>
      page.evaluate(`(() => { const s = document.querySelector('[data-testid="sidebar"]').style; return s.getPropertyValue("--mouse-x") && [s.getPropertyValue("--mouse-x"), s.getPropertyValue("--mouse-y")]; })()`));
    assert.deepEqual(glow, ["60px", "420px"]);
    await sleep(400);
    await desktop.screenshot("page-base-zh-CN.png");
  });

  test("the badge counts the tasks of a real batch as its events arrive", async () => {
    const saveDir = join(home, "models");
    assert.deepEqual(await page.settle(`(b) => b.invoke("set_setting", { key: "downloadDir", value: ${JSON.stringify(saveDir)} })`), { ok: true, value: null });
    assert.equal(await badge(page), null);
    await page.evaluate(`(() => {
      window.__badges = [];
      new MutationObserver(() => {
        const b = document.querySelector('[data-testid="downloads-badge"]')?.textContent ?? null;
        if (window.__badges.at(-1) !== b) window.__badges.push(b);
      }).observe(document.querySelector('[data-testid="sidebar"]'), { subtree: true, childList: true, characterData: true });
      return true;
    })()`);
    const r = await page.settle(`(b) => b.invoke("start_download_batch", {
      repoId: "owner/repo", saveDir: ${JSON.stringify(saveDir)}, mirrorUrl: null, token: null,
      files: ${JSON.stringify(FILES.map((filename, i) => ({ filename, size: (8 + i) << 20, sha256: null, rename_to: null })))} })`);
    assert.equal(r.ok, true, JSON.stringify(r));
    await waitFor("a badge of 3", async () => (await badge(page)) === "3", { timeout: 30000 });
    const seen = await page.evaluate("window.__badges");
    assert.equal(seen.at(-1), "3");
    assert.ok(seen.every((b, i) => i === 0 || Number(b) >= Number(seen[i - 1])), seen.join(","));
    await click(page, '[data-page="downloads"]');
    // The names come from the native task list, which the page loads when events name new tasks.
    await waitFor("the three names", async () => {
      const text = await page.evaluate(`document.querySelector('[data-testid="page"]').innerText`);
      return FILES.every((f) => text.includes(f));
    });
    // Every transfer has bytes of its own before the quit below: its progress is shown.
    await waitFor("every file under way", () => page.evaluate(`${JSON.stringify(FILES)}.every((f) => {
      const card = [...document.querySelectorAll('[data-testid="download-card"]')]
        .find((c) => c.querySelector('[data-testid="card-filename"]')?.textContent === f);
      return parseInt(card?.querySelector('[data-testid="card-percent"]')?.textContent ?? "0", 10) > 0; })`));
    await sleep(400);
    await desktop.screenshot("page-base-batch.png");
  });

  test("a rendering error shows the fallback, and Reload brings the page back", async () => {
    // Make the sidebar's renders throw (React renders once more after an error before it gives
    // up): its entries are the one five-element list of page ids.
    await page.evaluate(`(() => {
      const map = Array.prototype.map;
      window.__failSidebar = true;
      Array.prototype.map = function (...args) {
        if (window.__failSidebar && this.length === 5 && this[0] && this[0].page === "discover")
          throw new Error("Sidebar failed for the test");
        return map.apply(this, args);
      };
      return true;
    })()`);
    await click(page, '[data-page="settings"]');
    const fallback = await waitFor("the fallback", () =>
      page.evaluate(`document.querySelector('[data-testid="error-fallback"]')?.innerText`));
    assert.match(fallback, /Sidebar failed for the test/);
    await page.evaluate("window.__failSidebar = false; true");
    assert.equal(await page.evaluate(`!!document.querySelector('[data-testid="sidebar"]')`), false);
    const fallbackLook = await page.evaluate(`(() => {
      const box = document.querySelector('[data-testid="error-fallback"]');
      return [getComputedStyle(box).backgroundColor, getComputedStyle(box.querySelector("button")).backgroundColor];
    })()`);
    assert.deepEqual(fallbackLook, ["rgb(9, 9, 11)", "rgb(0, 146, 184)"]);
    await sleep(400);
    await desktop.screenshot("page-base-error.png");
    await page.evaluate(`document.querySelector('[data-testid="error-fallback"] button').click(); true`);
    await waitFor("the page back", () => page.evaluate(`!!document.querySelector('[data-testid="sidebar"]')`).catch(() => false));
    // A fresh page: Discover again, and the tasks come back from the native list.
    assert.equal(await page.evaluate(`document.querySelector('[data-testid="page"]').dataset.page`), "discover");
    await waitFor("the badge back", async () => (await badge(page)) === "3");
  });

  test("en-US chosen survives a restart; tasks recovered at start-up show with their names", async () => {
    await setStoredLanguage(page, "en-US");
    // Quit while the batch runs: every transfer records what it holds before the program ends.
    await quitByCloseButton(app);
    const saveDir = join(home, "models");
    heldAtQuit = {};
    for (const f of readdirSync(saveDir).filter((n) => n.endsWith(".part.meta"))) {
      const meta = JSON.parse(readFileSync(join(saveDir, f), "utf8"));
      const part = statSync(meta.part_path).size;
      assert.equal(meta.downloaded_bytes, part, `${f}: the side file names the bytes on disk`);
      assert.ok(part > 0 && part < meta.total_size, `${f}: ${part} of ${meta.total_size}`);
      heldAtQuit[meta.filename] = { id: f.slice(0, -".part.meta".length), bytes: part, total: meta.total_size };
    }
    assert.deepEqual(Object.keys(heldAtQuit).sort(), FILES);
    app = await App.start(desktop, { home, env: { HF_ENDPOINT: hub.url, ...locale("zh_CN.UTF-8") } });
    page = await app.page();
    await waitFor("the English sidebar", async () => (await sidebarLabels(page))[0] === "Discover");
    assert.deepEqual(await sidebarLabels(page), ["Discover", "Downloads", "Local Assets", "Settings", "KEL Model Library"]);
    assert.equal(await page.evaluate("document.documentElement.lang"), "en-US");
    assert.deepEqual(await firstFrameTakenOver(page), { mismatch: [], takenOver: true });
    // Recovery restores the unfinished downloads as paused tasks and sends no event for them.
    await waitFor("a badge of 3", async () => (await badge(page)) === "3", { timeout: 30000 });
    await click(page, '[data-page="downloads"]');
    const text = await waitFor("the recovered names", async () => {
      const t = await page.evaluate(`document.querySelector('[data-testid="page"]').innerText`);
      return FILES.every((f) => t.includes(f)) ? t : null;
    });
    assert.match(text, /Paused/);
    await sleep(400);
    await desktop.screenshot("page-base-recovered.png");
  });

  test("a recovered task keeps its progress, and its resume fetches only the rest", async () => {
    const tasks = async () => (await page.settle(`(b) => b.invoke("get_download_tasks")`)).value;
    const recovered = await tasks();
    for (const [name, held] of Object.entries(heldAtQuit)) {
      const t = recovered.find((r) => r.id === held.id);
      assert.ok(t, `${name} recovered`);
      assert.deepEqual([t.status, t.downloaded_size, t.total_size], ["Paused", held.bytes, held.total], name);
    }
    const { id, bytes, total } = heldAtQuit["alpha.gguf"];
    await hub.release("owner/repo/alpha.gguf");
    const seen = (await hub.log()).length;
    assert.deepEqual(await page.settle(`(b) => b.invoke("resume_download", { taskId: ${JSON.stringify(id)} })`), { ok: true, value: null });
    await waitFor("alpha completed", async () => (await tasks()).find((t) => t.id === id)?.status === "Completed", { timeout: 60000 });
    // The hub counts a write once it has returned, which can be after the program has the bytes.
    const alphaLog = async () => (await hub.log()).slice(seen).filter((e) => e.path.endsWith("/alpha.gguf"));
    await waitFor("the hub's count of alpha's bytes", async () => (await alphaLog()).some((e) => e.sent === total - bytes)).catch(() => {});
    const fetched = await alphaLog();
    assert.deepEqual(fetched.map((e) => [e.method, e.headers.Range, e.sent]), [["GET", `bytes=${bytes}-`, total - bytes]]);
    console.log(`# resume after a quit fetched ${total - bytes} of ${total} bytes (${bytes} kept)`);
    const done = join(home, "models", "alpha.gguf");
    assert.equal(createHash("sha256").update(readFileSync(done)).digest("hex"), hubFileDigest("owner/repo/alpha.gguf", total));
    assert.ok(!existsSync(join(home, "models", `${id}.part`)));
  });

  test("ar-SA puts the sidebar at the right edge", async () => {
    await setStoredLanguage(page, "ar-SA");
    await page.evaluate("location.reload(); true").catch(() => {});
    await waitFor("right to left", () => page.evaluate(`document.documentElement.dir === "rtl" && !!document.querySelector('[data-testid="sidebar"]')`).catch(() => false));
    const r = await page.evaluate(`(() => {
      const s = document.querySelector('[data-testid="sidebar"]').getBoundingClientRect();
      const m = document.querySelector('[data-testid="main-content"]').getBoundingClientRect();
      return { lang: document.documentElement.lang, right: Math.round(s.right), width: innerWidth, mainRight: Math.round(m.right), sidebarLeft: Math.round(s.left) };
    })()`);
    assert.equal(r.lang, "ar-SA");
    assert.deepEqual(await firstFrameTakenOver(page), { mismatch: [], takenOver: true });
    assert.equal(r.right, r.width);
    assert.ok(r.mainRight <= r.sidebarLeft, JSON.stringify(r));
    // Reduced motion: the page entry and every transition finish at once.
    await page.send("Emulation.setEmulatedMedia", { features: [{ name: "prefers-reduced-motion", value: "reduce" }] });
    const motion = await page.evaluate(`[getComputedStyle(document.querySelector(".page-enter")).animationDuration,
      getComputedStyle(document.querySelector(".icon-btn-anim")).transitionDuration.split(",")[0]]`);
    assert.deepEqual(motion, ["1e-05s", "1e-05s"]);
    await page.send("Emulation.setEmulatedMedia", { features: [] });
    await sleep(400);
    await desktop.screenshot("page-base-rtl.png");
  });

  test("a Windows 10 answer of the client hints gives the framed layout, square while maximised", async () => {
    await setStoredLanguage(page, "en-US");
    await page.send("Emulation.setUserAgentOverride", {
      userAgent: await page.evaluate("navigator.userAgent"),
      userAgentMetadata: { platform: "Windows", platformVersion: "10.0.19045", architecture: "x86", model: "", mobile: false },
    });
    await page.evaluate("location.reload(); true").catch(() => {});
    const frame = () => page.evaluate(`(() => {
      const f = document.querySelector('[data-testid="frame"]');
      if (!f || !f.parentElement.dataset.layout) return null;
      const outer = f.parentElement, s = getComputedStyle(f);
      return { layout: outer.dataset.layout, padding: getComputedStyle(outer).paddingTop, outerBg: getComputedStyle(outer).backgroundColor,
               radius: s.borderTopLeftRadius, height: Math.round(f.getBoundingClientRect().height), viewport: innerHeight };
    })()`).catch(() => null);
    const framed = await waitFor("the framed layout", frame);
    assert.deepEqual({ ...framed, height: framed.viewport - framed.height }, {
      layout: "framed", padding: "2px", outerBg: "rgba(0, 0, 0, 0)", radius: "12px", height: 4, viewport: framed.viewport,
    });
    await sleep(400);
    await desktop.screenshot("page-base-framed.png");
    await page.settle(`(b) => b.appWindow.toggleMaximize()`);
    const max = await waitFor("square corners", async () => {
      const f = await frame();
      return f && f.radius === "0px" ? f : null;
    });
    assert.equal(max.height, max.viewport);
    assert.equal(max.padding, "2px");
    await page.settle(`(b) => b.appWindow.toggleMaximize()`);
    await waitFor("round corners again", async () => (await frame())?.radius === "12px");
  });
});

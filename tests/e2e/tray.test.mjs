// The tray entry under a real tray (Debian's trayer): a left click shows the hidden window,
// a right click opens the menu without showing it, "Show Window" shows it and "Quit" ends the
// program with code 0.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { App, Desktop, TITLE, run, waitFor } from "./lib/harness.mjs";

describe("the tray", { timeout: 240000 }, () => {
  let desktop, app;

  // The tray entry is the program's embedded window inside trayer's panel: only the lines
  // nested under the panel's line count (the main window may be listed after the panel too,
  // when it stacks above it).
  async function trayIcon() {
    const lines = (await run("xwininfo", ["-root", "-tree"], { env: desktop.env })).stdout.split("\n");
    const at = lines.findIndex((l) => l.includes('"panel": ("panel" "trayer")'));
    if (at < 0) return null;
    const depth = (l) => l.length - l.trimStart().length;
    const inside = [];
    for (const l of lines.slice(at + 1)) {
      if (!l.trim() || depth(l) <= depth(lines[at])) break;
      inside.push(l);
    }
    const m = inside.join("\n").match(/"Kelvorn Brisel": \("kelvorn_brisel" "kelvorn-brisel"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/);
    if (!m) return null;
    const [w, h, x, y] = m.slice(1).map(Number);
    return { x: x + Math.floor(w / 2), y: y + Math.floor(h / 2) };
  }
  // trayer first embeds the entry at one place, then lays its panel out again and moves it
  // (slowly on a loaded machine): click only where it has come to rest.
  async function restingIcon() {
    return waitFor(
      "the tray entry at rest",
      async () => {
        const first = await trayIcon();
        await sleep(500);
        const again = await trayIcon();
        return first && again && first.x === again.x && first.y === again.y ? again : null;
      },
      { timeout: 30000 },
    );
  }
  async function click(button, at) {
    await run("xdotool", ["mousemove", String(at.x), String(at.y), "click", String(button)], { env: desktop.env });
  }
  async function hideWindow() {
    await waitFor("the window", () => desktop.mainWindow());
    await run("wmctrl", ["-c", TITLE], { env: desktop.env });
    await waitFor("the window hidden", async () => (await desktop.mainWindow()) === null);
  }

  // Qt's popup menu: an override-redirect window of the program just below the tray.
  const findMenu = async () => {
    const tree = (await run("xwininfo", ["-root", "-tree"], { env: desktop.env })).stdout;
    const m = tree.match(/"Kelvorn Brisel": \("kelvorn_brisel" "kelvorn-brisel"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)/g);
    const menus = (m ?? []).map((line) => line.match(/(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)/).slice(1).map(Number))
      .filter(([w, h]) => w > 60 && w < 400 && h > 30 && h < 120);
    return menus[0] ? { w: menus[0][0], h: menus[0][1], x: menus[0][4], y: menus[0][5] } : null;
  };
  // The menu opens on the press; under heavy load the synthetic release can arrive late
  // enough for Qt to take it as a click outside and close the menu, so try a few times.
  async function openMenu(icon) {
    let popup = null;
    for (let attempt = 0; attempt < 3 && !popup; attempt++) {
      await click(3, icon);
      popup = await waitFor("the tray menu", findMenu, { timeout: 5000 }).catch(() => null);
    }
    assert.ok(popup, "the tray menu did not open");
    return popup;
  }

  before(async () => {
    desktop = await Desktop.start({ tray: true });
    app = await App.start(desktop, { debug: false });
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    app?.cleanup();
  });

  test("the tray entry appears, and a left click shows the hidden window", async () => {
    await waitFor("the tray entry", trayIcon, { timeout: 30000 });
    await hideWindow();
    const icon = await restingIcon();
    // A click can be lost while the tray is still settling (as with the menu below): retry.
    let w = null;
    for (let attempt = 0; attempt < 3 && !w; attempt++) {
      await click(1, attempt ? await restingIcon() : icon);
      w = await waitFor("the window shown", () => desktop.mainWindow(), { timeout: 8000 }).catch(() => null);
    }
    assert.ok(w, "the window did not come back");
    assert.equal(w.width, 1000);
    const active = (await run("xdotool", ["getactivewindow"], { env: desktop.env })).stdout.trim();
    assert.equal(Number(active), parseInt(w.id, 16));
    await desktop.screenshot("tray-shown.png");
  });

  test("a right click opens the menu and leaves the window hidden; 'Show Window' shows it", async () => {
    await hideWindow();
    const popup = await openMenu(await restingIcon());
    await desktop.screenshot("tray-menu.png");
    await sleep(300);
    assert.equal(await desktop.mainWindow(), null, "a right click must not show the window");
    // First item: "Show Window".
    await click(1, { x: popup.x + Math.floor(popup.w / 2), y: popup.y + Math.floor(popup.h / 4) });
    await waitFor("the window shown", () => desktop.mainWindow());
  });

  test("'Quit' ends the program with code 0", async () => {
    const popup = await openMenu(await restingIcon());
    // The second item: "Quit".
    await click(1, { x: popup.x + Math.floor(popup.w / 2), y: popup.y + Math.floor((popup.h * 3) / 4) });
    assert.deepEqual(await app.child.exitWithin(15000), { code: 0, signal: null });
  });
});

// The page's invoke against the program's real commands: the task list and the settings
// commands. (These need the downloads and settings commands in the dispatcher's table.)
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { statSync } from "node:fs";
import { join, resolve } from "node:path";
import { App, Desktop, startHub, waitFor } from "./lib/harness.mjs";

// The fake hub serves the real download; one desktop and one program serve every test here.

describe("commands from the page", { timeout: 240000 }, () => {
  let desktop, app, page, hub;
  const file = "owner/repo/model.gguf";
  before(async () => {
    hub = await startHub();
    // 4 MiB at 8 MiB/s: long enough for progress events, short for the test.
    await hub.set({ files: { [file]: { size: 4 << 20, rate: 8 << 20 } } });
    desktop = await Desktop.start();
    app = await App.start(desktop, { env: { HF_ENDPOINT: hub.url } });
    page = await app.page();
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    app?.cleanup();
    hub?.kill();
  });

  test("get_download_tasks answers the empty list, and the Downloads page shows no task", async () => {
    assert.deepEqual(await page.settle(`(b) => b.invoke("get_download_tasks")`), { ok: true, value: [] });
    await page.evaluate(`document.querySelector('[data-page="downloads"]').click(); true`);
    await waitFor("the empty list", () => page.evaluate(`!!document.querySelector('[data-testid="downloads-empty"]')`));
  });

  test("the settings commands answer through the bridge, their argument errors too", async () => {
    assert.deepEqual(await page.settle(`(b) => b.invoke("set_setting", { key: "downloadDir", value: "/tmp/brisel-models" })`),
      { ok: true, value: null });
    assert.deepEqual(await page.settle(`(b) => b.invoke("get_setting", { key: "downloadDir" })`),
      { ok: true, value: "/tmp/brisel-models" });
    assert.deepEqual(await page.settle(`(b) => b.invoke("get_setting", {})`), {
      ok: false, type: "string",
      error: "invalid args `key` for command `get_setting`: command get_setting missing required key key",
    });
    assert.deepEqual(await page.settle(`(b) => b.invoke("set_setting", { key: 5, value: "x" })`), {
      ok: false, type: "string",
      error: "invalid args `key` for command `set_setting`: invalid type: integer `5`, expected a string",
    });
  });

  test("start_download_batch's progress and completed events reach the page", async () => {
    await page.evaluate(`(async () => {
      window.__events = [];
      await window.__BRISEL_BRIDGE__.listen("download-event", (e) => window.__events.push(e.payload));
    })()`);
    const r = await page.settle(`(b) => b.invoke("start_download_batch", {
      repoId: "owner/repo", saveDir: ${JSON.stringify(join(app.home, "models"))}, mirrorUrl: null, token: null,
      files: [{ filename: "model.gguf", size: ${4 << 20}, sha256: null, rename_to: null }] })`);
    assert.equal(r.ok, true, JSON.stringify(r));
    const [id] = r.value;
    const events = await waitFor("the completed event", async () => {
      const list = await page.evaluate("window.__events");
      return list.some((e) => e.task_id === id && e.type === "completed") ? list : null;
    }, { timeout: 60000 });
    const types = events.filter((e) => e.task_id === id).map((e) => e.type);
    assert.ok(types.includes("progress"), types.join(","));
    assert.equal(types.at(-1), "completed");
    assert.equal(statSync(join(app.home, "models", "model.gguf")).size, 4 << 20);
    // The Downloads page shows the finished task.
    await waitFor("the task row", () =>
      page.evaluate(`document.querySelector('[data-task-id="${id}"]')?.innerText?.includes("Completed")`));
    await desktop.screenshot("commands-download-completed.png");
  });
});

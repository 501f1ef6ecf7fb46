// The page's invoke against the program's real commands: the task list and the settings
// commands. (These need the downloads and settings commands in the dispatcher's table.)
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { App, Desktop, waitFor } from "./lib/harness.mjs";

describe("commands from the page", { timeout: 240000 }, () => {
  let desktop, app, page;
  before(async () => {
    desktop = await Desktop.start();
    app = await App.start(desktop);
    page = await app.page();
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    app?.cleanup();
  });

  test("get_download_tasks answers the empty list, and the skeleton shows no error", async () => {
    assert.deepEqual(await page.settle(`(b) => b.invoke("get_download_tasks")`), { ok: true, value: [] });
    await waitFor("the empty list", () => page.evaluate(`!!document.querySelector('[data-testid="no-tasks"]')`));
    assert.equal(await page.evaluate(`document.querySelector('[data-testid="list-error"]')`), null);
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
});

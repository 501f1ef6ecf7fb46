import { describe, expect, it, test } from "vitest";
import { HUB_BASE_URL, PUBLIC_MIRROR_URL } from "../lib/hub";
import { diskName, cardButtons, cardMenu, downloadLink, isOnHub, progressPercent, retryMirror, retryTarget, switchTarget } from "./logic";

test("progress percentage", () => {
  expect([progressPercent(0, 0), progressPercent(5, 0), progressPercent(1, 200), progressPercent(1, 3), progressPercent(300, 200)]).toEqual([0, 0, 1, 33, 100]);
});

describe("sources", () => {
  const cases: Array<[string, { mirrorUrl: string; proxyEnabled: boolean }, string, boolean, string, string | null]> = [
    // name, settings, link base, on hub, switch target, retry mirror
    ["default hub", { mirrorUrl: HUB_BASE_URL, proxyEnabled: false }, HUB_BASE_URL, true, PUBLIC_MIRROR_URL, HUB_BASE_URL],
    ["empty mirror", { mirrorUrl: "", proxyEnabled: false }, HUB_BASE_URL, true, PUBLIC_MIRROR_URL, null],
    ["public mirror", { mirrorUrl: PUBLIC_MIRROR_URL, proxyEnabled: false }, PUBLIC_MIRROR_URL, false, HUB_BASE_URL, PUBLIC_MIRROR_URL],
    ["mirror behind a proxy", { mirrorUrl: PUBLIC_MIRROR_URL, proxyEnabled: true }, HUB_BASE_URL, true, PUBLIC_MIRROR_URL, null],
    // A trailing "/" names the same origin: no "//" in the link, and the hub stays the hub.
    ["mirror with a slash", { mirrorUrl: "https://m.example/", proxyEnabled: false }, "https://m.example", false, HUB_BASE_URL, "https://m.example/"],
    ["hub with a slash", { mirrorUrl: HUB_BASE_URL + "/", proxyEnabled: false }, HUB_BASE_URL, true, PUBLIC_MIRROR_URL, HUB_BASE_URL + "/"],
  ];
  test.each(cases)("%s", (_n, s, base, onHub, target, mirror) => {
    expect(downloadLink(s, "o/r", "sub/m.gguf")).toBe(`${base}/o/r/resolve/main/sub/m.gguf`);
    expect(isOnHub(s)).toBe(onHub);
    expect(switchTarget(s)).toBe(target);
    expect(retryMirror("switch", s)).toBe(target);
    expect(retryMirror("retry", s)).toBe(mirror);
  });
});

test("retry target: save_path less the repository path", () => {
  expect(retryTarget("/d/models/m.gguf", "m.gguf")).toEqual({ saveDir: "/d/models", renameTo: null });
  // A file in a sub-folder of the repository goes back to the folder the batch started with.
  expect(retryTarget("/d/models/sub/deep/m.gguf", "sub/deep/m.gguf")).toEqual({ saveDir: "/d/models", renameTo: null });
  // Saved under another local name: the same folder and that name again.
  expect(retryTarget("/d/models/mine.gguf", "sub/m.gguf")).toEqual({ saveDir: "/d/models", renameTo: "mine.gguf" });
  expect(retryTarget("/m.gguf", "m.gguf")).toEqual({ saveDir: "/", renameTo: null });
  expect(retryTarget("", "m.gguf")).toEqual({ saveDir: "", renameTo: null });
  // The name must match as whole components: "xm.gguf" does not end in "/m.gguf".
  expect(retryTarget("/d/xm.gguf", "m.gguf")).toEqual({ saveDir: "/d", renameTo: "xm.gguf" });
});

test("buttons and menu by status", () => {
  const failed = { Failed: "x" };
  expect(cardButtons("Downloading", false)).toEqual(["pause", "cancel"]);
  expect(cardButtons("Verifying", false)).toEqual(["cancel"]);
  expect(cardButtons("Pending", false)).toEqual([]);
  expect(cardButtons("Paused", false)).toEqual(["resume"]);
  expect(cardButtons("Downloading", true)).toEqual(["pause", "cancel", "resume"]);
  expect(cardButtons(failed, false)).toEqual(["retry", "switch"]);
  expect(cardButtons("Completed", false)).toEqual(["openFolder"]);
  expect(cardMenu("Pending")).toEqual(["fileDetails", "copyFileName", "-", "cancelTask"]);
  expect(cardMenu(failed)).toEqual(["fileDetails", "copyFileName", "-", "redownload", "cancelTask"]);
  expect(cardMenu("Completed")[0]).toBe("openFile");
});

describe("the name on disk", () => {
  it.each([
    ["model.gguf", "/d/model.gguf", "model.gguf"],
    ["sub/m.gguf", "/d/sub/m.gguf", "sub/m.gguf"],
    ["model.gguf", "/d/model (1).gguf", "model (1).gguf"],
    ["sub/m.gguf", "/d/sub/m (1).gguf", "sub/m (1).gguf"],
    ["model.gguf", "C:\\d\\model (2).gguf", "model (2).gguf"],
    ["model.gguf", "", "model.gguf"],
    ["", "/d/x.bin", "x.bin"],
  ])("%s saved as %s shows %s", (filename, savePath, shown) => {
    expect(diskName(filename, savePath)).toBe(shown);
  });
});

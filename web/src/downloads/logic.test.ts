import { describe, expect, it, test } from "vitest";
import { HUB_BASE_URL, PUBLIC_MIRROR_URL } from "../lib/hub";
import {
  diskName,
  cardButtons,
  cardMenu,
  downloadLink,
  groupTasks,
  isOnHub,
  progressPercent,
  retryMirror,
  retryTarget,
  listRows,
  rowsOf,
  switchTarget,
  type CardTask,
  type ListRow,
} from "./logic";

describe("grouping", () => {
  test("sections in fixed order, store order inside, Cancelled and junk left out", () => {
    const t = (id: string, status: unknown) => ({ id, status });
    const sections = groupTasks([
      t("c1", "Completed"),
      t("a1", "Downloading"),
      t("x", "Cancelled"),
      t("f1", { Failed: "boom" }),
      t("a2", "Pending"),
      t("p1", "Paused"),
      t("a3", "Verifying"),
      t("u", "Whatever"),
    ]);
    expect(sections.map((s) => [s.id, s.tasks.map((x) => x.id)])).toEqual([
      ["active", ["a1", "a2", "a3"]],
      ["paused", ["p1"]],
      ["failed", ["f1"]],
      ["completed", ["c1"]],
    ]);
    expect(groupTasks([t("x", "Cancelled")])).toEqual([]);
  });
});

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

describe("the list's rows", () => {
  const task = (id: string, status: unknown, downloaded = 0): CardTask => ({
    id,
    repo_id: "o/r",
    filename: `${id}.gguf`,
    save_path: `/d/${id}.gguf`,
    total_size: 100,
    downloaded_size: downloaded,
    status,
    speed: 0,
    eta_secs: null,
  });
  const shape = (rows: ListRow[]) => rows.map((r) => (r.kind === "heading" ? `${r.section}(${r.count})` : `${r.id}${r.tall ? "+" : ""}${r.last ? "." : ""}`));
  const before = [task("a", "Downloading", 5), task("b", "Pending"), task("c", "Paused")];

  it("groups by section with each card's height class and the last card of each section", () => {
    expect(shape(rowsOf(before, null))).toEqual(["active(2)", "a+", "b.", "paused(1)", "c+."]);
  });
  it("makes a card tall exactly when its status has buttons", () => {
    const statuses = ["Downloading", "Verifying", "Pending", "Paused", "Completed", "Cancelled", { Failed: "x" }, "Odd", null];
    const rows = rowsOf(
      statuses.map((s, i) => task(`t${i}`, s)),
      null,
    ).filter((r) => r.kind === "card");
    expect(rows.map((r) => [r.id, r.tall]).sort()).toEqual(
      statuses.flatMap((s, i) => (rows.some((r) => r.id === `t${i}`) ? [[`t${i}`, cardButtons(s, false).length > 0]] : [])),
    );
  });
  it("gives back the same rows while only progress changes", () => {
    const rows = rowsOf(before, null);
    const after = [task("a", "Downloading", 60), task("b", "Pending"), task("c", "Paused")];
    expect(rowsOf(after, rows)).toBe(rows);
    // The quick road looks only at the replaced records.
    const listed = listRows(before, null);
    expect(listRows([after[0], before[1], before[2]], listed).rows).toBe(listed.rows);
  });
  it.each([
    ["a paused task resumes", [task("a", "Downloading"), task("b", "Pending"), task("c", "Downloading")], ["active(3)", "a+", "b", "c+."]],
    [
      "a pending task starts and gains its buttons",
      [task("a", "Downloading"), task("b", "Downloading"), task("c", "Paused")],
      ["active(2)", "a+", "b+.", "paused(1)", "c+."],
    ],
    ["a task leaves", [task("a", "Downloading"), task("c", "Paused")], ["active(1)", "a+.", "paused(1)", "c+."]],
    ["a task fails", [task("a", { Failed: "x" }), task("b", "Pending"), task("c", "Paused")], ["active(1)", "b.", "paused(1)", "c+.", "failed(1)", "a+."]],
  ])("builds new rows when %s", (_name, after, expected) => {
    const rows = rowsOf(before, null);
    const next = rowsOf(after, rows);
    expect(next).not.toBe(rows);
    expect(shape(next)).toEqual(expected);
    // The same through the quick road, with the untouched records kept as they were.
    const kept = after.map((t) => before.find((b) => b.id === t.id && b.status === t.status) ?? t);
    expect(shape(listRows(kept, listRows(before, null)).rows)).toEqual(expected);
  });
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

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../lib/bridge", () => import("../test/fakeBridge"));
import { fake, reject } from "../test/fakeBridge";
import type { DownloadTask } from "../lib/api";
import {
  NAMED_PIECE,
  NAMED_TRIES,
  NAMED_WAIT_MS,
  applyDownloadEvent,
  loadDownloadTasks,
  loadForUnknownTask,
  resetDownloadState,
  useDownloadStore,
  type DownloadEvent,
} from "./downloadStore";

const ID = "11111111-1111-4111-8111-111111111111";
const tasks = () => useDownloadStore.getState().tasks;
const ev = (type: string, seq: number, epoch: number, extra: Partial<DownloadEvent> = {}): DownloadEvent => ({
  type,
  task_id: ID,
  event_seq: seq,
  session_epoch: epoch,
  ...extra,
});
const progress = (seq: number, epoch: number, downloaded: number, extra: Partial<DownloadEvent> = {}) =>
  ev("progress", seq, epoch, { downloaded, total: 1000, speed: 50, eta_secs: 7, ...extra });
const nextFrame = () => vi.advanceTimersToNextFrame();

function record(id: string, fields: Partial<DownloadTask> = {}): DownloadTask {
  return {
    id,
    repo_id: "owner/repo",
    filename: "model.gguf",
    save_path: "/m/model.gguf",
    total_size: 1000,
    downloaded_size: 0,
    status: "Paused",
    speed: 0,
    retry_count: 0,
    max_retries: 3,
    created_at: "2026-01-01T00:00:00Z",
    updated_at: "2026-01-01T00:00:00Z",
    eta_secs: null,
    chunks: null,
    manifest_path: null,
    priority: 0,
    owner_id: null,
    ...fields,
  };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "setTimeout", "Date", "performance"] });
  fake.reset();
  resetDownloadState();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("stale filter", () => {
  // [events in order, accepted?] for one task; the mended rule accepts any higher epoch.
  const cases: [string, [number, number][], boolean[]][] = [
    ["first event of a task", [[5, 3]], [true]],
    [
      "same epoch needs a higher number",
      [
        [2, 1],
        [2, 1],
        [1, 1],
        [3, 1],
      ],
      [true, false, false, true],
    ],
    [
      "lower epoch dropped whatever its number",
      [
        [1, 4],
        [99, 3],
      ],
      [true, false],
    ],
    [
      "higher epoch with a number starting again at 0 (resume after pause)",
      [
        [40, 3],
        [0, 5],
        [1, 5],
      ],
      [true, true, true],
    ],
    [
      "higher epoch with a higher number",
      [
        [1, 1],
        [2, 2],
      ],
      [true, true],
    ],
  ];
  it.each(cases)("%s", (_name, events, expected) => {
    const got = events.map(([seq, epoch]) => applyDownloadEvent(ev("verifying", seq, epoch)));
    expect(got).toEqual(expected);
  });

  it("a finished run after pause and resume ends Completed, not stuck at Paused", () => {
    // First run: progress 0..2 in epoch 2, then the command's paused event (counter+1, old epoch).
    applyDownloadEvent(progress(0, 2, 100));
    applyDownloadEvent(progress(1, 2, 200));
    applyDownloadEvent(ev("paused", 2, 3, { downloaded: 200 }));
    // Resume's own progress event, then the new run's events numbered from 0 again.
    applyDownloadEvent(progress(3, 5, 200));
    applyDownloadEvent(progress(0, 6, 900));
    applyDownloadEvent(ev("verifying", 1, 7));
    applyDownloadEvent(ev("completed", 0, 8));
    nextFrame();
    expect(tasks().get(ID)).toMatchObject({ status: "Completed", downloaded_size: 900, speed: 0, eta_secs: null });
  });

  it("an unknown type is not applied but its numbers are remembered", () => {
    expect(applyDownloadEvent(ev("mystery", 4, 1))).toBe(true);
    expect(tasks().get(ID)).toBeUndefined();
    expect(applyDownloadEvent(ev("completed", 4, 1))).toBe(false);
    expect(applyDownloadEvent(ev("completed", 5, 1))).toBe(true);
  });
});

describe("progress per frame and status changes", () => {
  it("two progress events in a frame: one store change with the second's values", () => {
    const changes = vi.fn();
    const off = useDownloadStore.subscribe(changes);
    applyDownloadEvent(progress(1, 1, 100));
    applyDownloadEvent(progress(2, 1, 300, { eta_secs: 2 }));
    expect(changes).not.toHaveBeenCalled();
    nextFrame();
    off();
    expect(changes).toHaveBeenCalledTimes(1);
    expect(tasks().get(ID)).toMatchObject({ status: "Downloading", downloaded_size: 300, total_size: 1000, speed: 50, eta_secs: 2 });
  });

  it("progress then paused in one frame: one store change, Paused with the progress's bytes; the next frame changes nothing", () => {
    const changes = vi.fn();
    const off = useDownloadStore.subscribe(changes);
    applyDownloadEvent(progress(1, 1, 400));
    applyDownloadEvent(ev("paused", 2, 1, { downloaded: 400 }));
    nextFrame();
    expect(changes).toHaveBeenCalledTimes(1);
    expect(tasks().get(ID)).toMatchObject({ status: "Paused", downloaded_size: 400, speed: 0, eta_secs: null });
    nextFrame();
    off();
    expect(changes).toHaveBeenCalledTimes(1);
  });

  it("a task's last event coming while the list rests between two redraws is drawn once the rest ends", async () => {
    const drawn: unknown[] = [];
    const off = useDownloadStore.subscribe((s) => drawn.push(s.tasks.get(ID)?.status));
    applyDownloadEvent(progress(1, 1, 500));
    nextFrame();
    // The rest is set once the redraw is done.
    await Promise.resolve();
    applyDownloadEvent(ev("completed", 2, 1));
    nextFrame();
    expect(drawn).toEqual(["Downloading"]);
    await vi.advanceTimersByTimeAsync(100);
    off();
    expect(drawn).toEqual(["Downloading", "Completed"]);
    expect(tasks().get(ID)).toMatchObject({ status: "Completed", downloaded_size: 500 });
  });

  it("a frame's events land in their order: a batch ending at once is one store change, in the tasks' order", () => {
    const ids = Array.from({ length: 500 }, (_, i) => `t${i}`);
    useDownloadStore.getState().addTasks(ids.map((id) => record(id, { status: "Pending" })));
    const changes = vi.fn();
    const off = useDownloadStore.subscribe(changes);
    for (const id of ids.slice(1).reverse()) applyDownloadEvent({ ...ev("failed", 1, 1, { error: "HTTP 404" }), task_id: id });
    // The first task paused, then its resumed run's progress, in the same frame: the progress wins.
    applyDownloadEvent({ ...ev("paused", 1, 1), task_id: ids[0] });
    applyDownloadEvent({ ...progress(0, 2, 10), task_id: ids[0] });
    // A task the store does not hold yet comes last, as it came.
    applyDownloadEvent({ ...ev("completed", 1, 1), task_id: "new" });
    expect(changes).not.toHaveBeenCalled();
    nextFrame();
    off();
    expect(changes).toHaveBeenCalledTimes(1);
    expect([...tasks().keys()]).toEqual([...ids, "new"]);
    expect(tasks().get(ids[0])).toMatchObject({ status: "Downloading", downloaded_size: 10 });
    expect(ids.slice(1).every((id) => (tasks().get(id)!.status as { Failed: string }).Failed === "HTTP 404")).toBe(true);
    expect(tasks().get("new")!.status).toBe("Completed");
  });

  it("placeholders: eta 0 becomes null for a new task, while a known task stores 0", () => {
    applyDownloadEvent(progress(1, 1, 10, { eta_secs: 0 }));
    nextFrame();
    expect(tasks().get(ID)).toMatchObject({ repo_id: "", filename: "", save_path: "", status: "Downloading", eta_secs: null, max_retries: 3 });
    applyDownloadEvent(progress(2, 1, 20, { eta_secs: 0 }));
    nextFrame();
    expect(tasks().get(ID)!.eta_secs).toBe(0);
  });

  it("failed carries its text; progress keeps Verifying and Completed but moves Paused to Downloading", () => {
    applyDownloadEvent(ev("failed", 1, 1, { error: "下载失败: boom" }));
    nextFrame();
    expect(tasks().get(ID)).toMatchObject({ status: { Failed: "下载失败: boom" }, speed: 0, eta_secs: null });
    for (const [status, after] of [
      ["Verifying", "Verifying"],
      ["Completed", "Completed"],
      ["Paused", "Downloading"],
      ["Pending", "Downloading"],
    ] as const) {
      useDownloadStore.getState().addTasks([record(ID, { status })]);
      useDownloadStore.getState().handleProgress(ID, { downloaded_size: 5, total_size: 1000, speed: 1, eta_secs: 9 });
      nextFrame();
      expect(tasks().get(ID)).toMatchObject({ status: after, downloaded_size: 5 });
    }
  });

  it("a removed task whose transfer goes on comes back as a placeholder, last in order", () => {
    const other = "22222222-2222-4222-8222-222222222222";
    useDownloadStore.getState().addTasks([record(ID, { status: "Downloading" }), record(other)]);
    applyDownloadEvent(progress(1, 1, 10));
    useDownloadStore.getState().removeTask(ID);
    nextFrame();
    expect([...tasks().keys()]).toEqual([other, ID]);
    expect(tasks().get(ID)!.filename).toBe("");
  });
});

describe("task list from the native side", () => {
  it("fills in names of tasks the events built and keeps the events' state; adds the others whole", async () => {
    const recovered = "33333333-3333-4333-8333-333333333333";
    applyDownloadEvent(progress(1, 2, 700));
    nextFrame();
    fake.answer("get_download_tasks", [
      record(ID, { status: "Downloading", downloaded_size: 0, total_size: 1000 }),
      record(recovered, { filename: "b.gguf", downloaded_size: 250 }),
    ]);
    await loadDownloadTasks();
    expect(tasks().get(ID)).toMatchObject({ filename: "model.gguf", repo_id: "owner/repo", status: "Downloading", downloaded_size: 700, speed: 50 });
    expect(tasks().get(recovered)!).toMatchObject({ filename: "b.gguf", status: "Paused", downloaded_size: 250 });
  });

  it("tasks taken off the list stay off after a reload of the page; one that came back stays back", async () => {
    const [removed, retried, returned] = ["a", "b", "c"].map((c) => c.repeat(8) + "-0000-4000-8000-000000000000");
    const list = [record(removed), record(retried, { status: { Failed: "x" } }), record(returned, { status: "Downloading" })];
    fake.answer("get_download_tasks", list);
    await loadDownloadTasks();
    for (const id of [removed, retried, returned]) useDownloadStore.getState().removeTask(id);
    applyDownloadEvent({ ...progress(1, 1, 10), task_id: returned });
    nextFrame();
    // A reload: a fresh module with the same session storage, loading the native list again.
    vi.resetModules();
    const again = await import("./downloadStore");
    await again.loadDownloadTasks();
    expect([...again.useDownloadStore.getState().tasks.keys()]).toEqual([returned]);
  });

  it("records of tasks that events named first are asked for by name, a piece at a time, each once", async () => {
    const ids = Array.from({ length: NAMED_PIECE * 2 + 7 }, (_, i) => `t${i}`);
    const asked: string[][] = [];
    // The native side answers the named tasks it holds: all but the last.
    fake.answer("get_download_tasks", (args: { ids?: string[] }) => {
      asked.push(args.ids!);
      return args.ids!.filter((id) => id !== ids.at(-1)).map((id) => record(id, { filename: `${id}.bin`, status: "Pending" }));
    });
    for (const id of ids) {
      applyDownloadEvent({ ...ev("failed", 1, 1, { error: "boom" }), task_id: id });
      void loadForUnknownTask(id);
    }
    await vi.advanceTimersByTimeAsync(10 * NAMED_WAIT_MS);
    expect(asked.flat()).toHaveLength(ids.length);
    expect(asked.map((piece) => piece.length)).toEqual([NAMED_PIECE, NAMED_PIECE, 7]);
    expect(asked.flat()).toEqual(ids);
    nextFrame();
    // The records' names, the events' state; the task the native side lacks stays a placeholder.
    expect(tasks().get("t3")).toMatchObject({ filename: "t3.bin", status: { Failed: "boom" } });
    expect(tasks().get(ids.at(-1)!)!.filename).toBe("");
    expect([...tasks().keys()]).toEqual(ids);
    // A later event of a known task asks for nothing more.
    applyDownloadEvent({ ...ev("failed", 2, 1, { error: "again" }), task_id: "t3" });
    await vi.advanceTimersByTimeAsync(10 * NAMED_WAIT_MS);
    expect(asked).toHaveLength(3);
  });

  it("ids named while an ask is under way gather for the next one", async () => {
    const asked: string[][] = [];
    fake.answer("get_download_tasks", (args: { ids?: string[] }) => (asked.push(args.ids!), []));
    for (let i = 0; i < 30; i++) {
      void loadForUnknownTask(`t${i}`);
      await vi.advanceTimersByTimeAsync(NAMED_WAIT_MS / 10);
    }
    await vi.advanceTimersByTimeAsync(10 * NAMED_WAIT_MS);
    expect(asked.flat()).toEqual(Array.from({ length: 30 }, (_, i) => `t${i}`));
    expect(asked.length).toBeLessThanOrEqual(4);
  });

  it("a refused ask by name is made again with its ids; refused for good, one load of the whole list stands in", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const calls: Array<string[] | "all"> = [];
    let refusals = 1;
    fake.answer("get_download_tasks", (args: { ids?: string[] }) => {
      calls.push(args.ids ?? "all");
      if (args.ids && refusals-- > 0) return reject("busy");
      return (args.ids ?? ["a", "b", "c"]).map((id) => record(id, { filename: `${id}.bin` }));
    });
    void loadForUnknownTask("a");
    void loadForUnknownTask("b");
    await vi.advanceTimersByTimeAsync(10 * NAMED_WAIT_MS);
    expect(calls).toEqual([
      ["a", "b"],
      ["a", "b"],
    ]);
    nextFrame();
    expect(tasks().get("b")!.filename).toBe("b.bin");

    calls.length = 0;
    refusals = Infinity;
    void loadForUnknownTask("c");
    await vi.advanceTimersByTimeAsync(10 * NAMED_TRIES * NAMED_WAIT_MS);
    expect(calls).toEqual([...Array.from({ length: NAMED_TRIES }, () => ["c"]), "all"]);
    expect(tasks().get("c")!.filename).toBe("c.bin");
    await vi.advanceTimersByTimeAsync(10 * NAMED_WAIT_MS);
    expect(calls).toHaveLength(NAMED_TRIES + 1);
  });

  it("tasks named during a load of the whole list are asked for by name only when its answer lacks them", async () => {
    const calls: Array<string[] | "all"> = [];
    let answerList: (list: DownloadTask[]) => void = () => {};
    fake.answer("get_download_tasks", (args: { ids?: string[] }) => {
      calls.push(args.ids ?? "all");
      if (args.ids) return args.ids.map((id) => record(id));
      return new Promise<DownloadTask[]>((done) => (answerList = done));
    });
    const whole = loadDownloadTasks();
    void loadForUnknownTask("a");
    void loadForUnknownTask("b");
    await vi.advanceTimersByTimeAsync(2 * NAMED_WAIT_MS);
    expect(calls).toEqual(["all"]);
    answerList([record("a")]);
    await whole;
    await vi.advanceTimersByTimeAsync(2 * NAMED_WAIT_MS);
    expect(calls).toEqual(["all", ["b"]]);
  });

  it("loads asked for while one runs become one more load", async () => {
    let calls = 0;
    fake.answer("get_download_tasks", () => (++calls, []));
    const a = loadDownloadTasks();
    void loadDownloadTasks();
    void loadDownloadTasks();
    await a;
    await vi.waitFor(() => expect(calls).toBe(2));
  });
});

describe("a paused event and the task's state", () => {
  // The pause command pushes "paused" for a task in any state; [state on the page, state after,
  // record asked for].
  const cases: [string, DownloadTask["status"], DownloadTask["status"], boolean][] = [
    ["Completed stays", "Completed", "Completed", false],
    ["Cancelled stays", "Cancelled", "Cancelled", false],
    ["Failed stays", { Failed: "HTTP 503" }, { Failed: "HTTP 503" }, false],
    ["Paused again", "Paused", "Paused", false],
    ["Downloading shows Paused at once, to be confirmed", "Downloading", "Paused", true],
    ["Pending cannot pause: kept until the record says", "Pending", "Pending", true],
    ["Verifying cannot pause: kept until the record says", "Verifying", "Verifying", true],
  ];
  it.each(cases)("%s", async (_name, before, after, asks) => {
    useDownloadStore.getState().addTasks([record(ID, { status: before })]);
    applyDownloadEvent(ev("paused", 5, 6, { downloaded: 0 }));
    nextFrame();
    expect(tasks().get(ID)!.status).toEqual(after);
    await vi.advanceTimersByTimeAsync(2 * NAMED_WAIT_MS);
    expect(fake.callsOf("get_download_tasks").map((c) => c.args)).toEqual(asks ? [{ ids: [ID] }] : []);
  });

  it("the record settles a pause that raced a state change whose event the stale filter then drops", async () => {
    // A cancel ends the run (epoch 3); the pause command, seeing Cancelled, pushes its "paused"
    // with the session's counter (5) before the run's "cancelled" (2) goes out.
    fake.answer("get_download_tasks", (args: { ids?: string[] }) => (args.ids ?? []).map((id) => record(id, { status: "Cancelled" })));
    useDownloadStore.getState().addTasks([record(ID, { status: "Downloading" })]);
    applyDownloadEvent(progress(1, 2, 300));
    expect(applyDownloadEvent(ev("paused", 5, 3, { downloaded: 0 }))).toBe(true);
    expect(applyDownloadEvent(ev("cancelled", 2, 3))).toBe(false);
    nextFrame();
    expect(tasks().get(ID)!.status).toBe("Paused");
    await vi.advanceTimersByTimeAsync(2 * NAMED_WAIT_MS);
    nextFrame();
    expect(tasks().get(ID)).toMatchObject({ status: "Cancelled", downloaded_size: 300, speed: 0, eta_secs: null });
  });

  it("an event taken while the record is asked for is newer than the answer may be; another pause asks again", async () => {
    const answers: ((list: DownloadTask[]) => void)[] = [];
    fake.answer("get_download_tasks", () => new Promise<DownloadTask[]>((done) => answers.push(done)));
    useDownloadStore.getState().addTasks([record(ID, { status: "Downloading" })]);
    applyDownloadEvent(progress(1, 2, 300));
    applyDownloadEvent(ev("paused", 2, 2));
    await vi.advanceTimersByTimeAsync(2 * NAMED_WAIT_MS);
    expect(answers).toHaveLength(1);
    // Resumed meanwhile: its progress is newer than the Paused record that answers late.
    applyDownloadEvent(progress(0, 4, 400));
    answers[0]([record(ID, { status: "Paused" })]);
    await vi.advanceTimersByTimeAsync(0);
    nextFrame();
    expect(tasks().get(ID)!.status).toBe("Downloading");

    // Paused again, and once more while that ask is under way: only the last answer settles it.
    applyDownloadEvent(ev("paused", 1, 4));
    await vi.advanceTimersByTimeAsync(2 * NAMED_WAIT_MS);
    expect(answers).toHaveLength(2);
    applyDownloadEvent(ev("paused", 2, 4));
    answers[1]([record(ID, { status: "Downloading" })]);
    await vi.advanceTimersByTimeAsync(2 * NAMED_WAIT_MS);
    nextFrame();
    expect(tasks().get(ID)!.status).toBe("Paused");
    expect(answers).toHaveLength(3);
    answers[2]([record(ID, { status: "Completed" })]);
    await vi.advanceTimersByTimeAsync(0);
    nextFrame();
    expect(tasks().get(ID)!.status).toBe("Completed");
  });
});

describe("one card per file", () => {
  const failed = { Failed: "HTTP 503" };
  // [what the newer task is, is it the same file, the older Failed card stays?]
  const cases: [string, Partial<DownloadTask>, boolean][] = [
    ["a new download of the file", {}, false],
    ["a new download that failed too", { status: failed }, false],
    ["a second later, written without a fraction before", { created_at: "2026-01-01T00:00:01.2Z" }, false],
    ["the same name in another folder", { save_path: "/other/model.gguf" }, true],
    ["the same path from another repository", { repo_id: "owner/other" }, true],
    ["a record without a path", { save_path: "" }, true],
    ["an older task of the file", { created_at: "2025-12-31T23:59:59Z" }, true],
  ];
  it.each(cases)("%s", async (_name, newer, stays) => {
    const old = record("old", { status: failed, created_at: "2026-01-01T00:00:01Z" });
    fake.answer("get_download_tasks", [old, record("other", { status: failed, save_path: "/m/other.gguf" })]);
    await loadDownloadTasks();
    // The new task's events come first; its record, asked for by name, names the file.
    fake.answer("get_download_tasks", [record("new", { status: "Downloading", created_at: "2026-01-01T00:00:05Z", ...newer })]);
    applyDownloadEvent({ ...progress(1, 2, 10), task_id: "new" });
    void loadForUnknownTask("new");
    await vi.advanceTimersByTimeAsync(2 * NAMED_WAIT_MS);
    nextFrame();
    expect([...tasks().keys()]).toEqual(stays ? ["old", "other", "new"] : ["other", "new"]);
  });

  it("the replaced cards stay off when the page loads the list again, in any order", async () => {
    const list = [
      record("new", { status: "Pending", created_at: "2026-01-01T00:00:03Z" }),
      record("first", { status: { Failed: "a" }, created_at: "2026-01-01T00:00:01Z" }),
      record("second", { status: { Failed: "b" }, created_at: "2026-01-01T00:00:02Z" }),
    ];
    fake.answer("get_download_tasks", list);
    await loadDownloadTasks();
    expect([...tasks().keys()]).toEqual(["new"]);
    vi.resetModules();
    const again = await import("./downloadStore");
    fake.answer(
      "get_download_tasks",
      list.map((r) => ({ ...r })),
    );
    await again.loadDownloadTasks();
    expect([...again.useDownloadStore.getState().tasks.keys()]).toEqual(["new"]);
  });
});

import { describe, expect, it } from "vitest";
import { applyEvent, type TaskRecord } from "./tasks";

const base = { task_id: "t1", event_seq: 1, session_epoch: 1 };

describe("the skeleton's task list", () => {
  it("adds a task on its first event and follows its status", () => {
    let list: TaskRecord[] = [];
    list = applyEvent(list, { ...base, type: "progress", downloaded: 10, total: 100, speed: 5, eta_secs: 18 });
    expect(list).toHaveLength(1);
    expect(list[0]).toMatchObject({ id: "t1", status: "Downloading", downloaded_size: 10, total_size: 100 });
    list = applyEvent(list, { ...base, event_seq: 2, type: "failed", error: "下载失败: boom" });
    expect(list[0].status).toEqual({ Failed: "下载失败: boom" });
    list = applyEvent(list, { ...base, event_seq: 3, type: "unknown" });
    expect(list).toHaveLength(1);
  });

  it("a completed task shows every byte, a paused one the bytes it holds", () => {
    let list: TaskRecord[] = [];
    list = applyEvent(list, { ...base, type: "progress", downloaded: 30, total: 100, speed: 5, eta_secs: 14 });
    list = applyEvent(list, { ...base, event_seq: 2, type: "paused", downloaded: 40 });
    expect(list[0]).toMatchObject({ status: "Paused", downloaded_size: 40, speed: 0 });
    list = applyEvent(list, { ...base, event_seq: 3, type: "completed" });
    expect(list[0]).toMatchObject({ status: "Completed", downloaded_size: 100, speed: 0 });
  });
});

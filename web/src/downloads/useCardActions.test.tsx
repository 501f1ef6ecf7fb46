import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
vi.mock("../lib/bridge", () => import("../test/fakeBridge"));
import { fake, reject } from "../test/fakeBridge";
import i18n from "../i18n";
import { taskRecord } from "../test/taskRecord";
import { loadDownloadTasks, resetDownloadState, useDownloadStore } from "../stores/downloadStore";
import { useToastStore } from "../stores/toastStore";
import { useCardActions } from "./useCardActions";

const task = taskRecord;

const toasts = () => useToastStore.getState().toasts.map((t) => [t.description, t.variant ?? "default"]);
const ids = () => [...useDownloadStore.getState().tasks.keys()];
const settle = () => act(() => new Promise<void>((done) => setTimeout(done, 0)));

beforeEach(() => {
  fake.reset();
  resetDownloadState();
  useToastStore.setState({ toasts: [] });
  void i18n.changeLanguage("en-US");
});

describe("a card's task finished by another copy of the program", () => {
  const elsewhere = "下载失败: The download was finished elsewhere: /d/m.gguf";
  const told = "Another copy of the program already finished this download: \u2068/d/m.gguf\u2069";
  it.each([
    ["resume", "resume_download", elsewhere, ["q"], [[told, "default"]]],
    ["retry", "start_download_batch", elsewhere, ["q"], [[told, "default"]]],
    // Any other refusal leaves the card, with the refusal.
    [
      "resume",
      "resume_download",
      "下载失败: Another download is saving to /d/m.gguf",
      ["p", "q"],
      [["Download failed: Another download is saving to \u2068/d/m.gguf\u2069", "destructive"]],
    ],
  ] as const)("%s refused by %s with %j", async (action, command, refusal, left, shown) => {
    useDownloadStore.getState().addTasks([task("p", action === "retry" ? { status: { Failed: "boom" } } : {}), task("q")]);
    fake.answer(command, reject(refusal));
    const { result } = renderHook(() => useCardActions(useDownloadStore.getState().tasks.get("p")));
    await act(async () => {
      if (action === "resume") result.current.resume();
      else await result.current.retry("retry");
    });
    await settle();
    expect(ids()).toEqual(left);
    expect(toasts()).toEqual(shown);
    expect(result.current.resuming || result.current.retrying).toBe(false);
  });

  it("the dropped task is no removal by the user: a list that holds it again shows it", async () => {
    useDownloadStore.getState().addTasks([task("p")]);
    fake.answer("resume_download", reject(elsewhere));
    const { result } = renderHook(() => useCardActions(useDownloadStore.getState().tasks.get("p")));
    act(() => result.current.resume());
    await settle();
    expect(ids()).toEqual([]);
    fake.answer("get_download_tasks", [task("p")]);
    await loadDownloadTasks();
    expect(ids()).toEqual(["p"]);
  });
});

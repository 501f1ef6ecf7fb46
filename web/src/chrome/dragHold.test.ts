import { beforeEach, describe, expect, test, vi } from "vitest";
import { DragHold, inNoDragRegion } from "./dragHold";

describe("press and hold on the title bar", () => {
  let calls: string[];
  let bar: DragHold;
  beforeEach(() => {
    vi.useFakeTimers();
    calls = [];
    bar = new DragHold({ startDrag: () => calls.push("drag"), toggleMaximize: () => calls.push("toggle") });
  });

  test("a press released after 100 ms does nothing; held for 300 ms it starts the move once", () => {
    bar.press(0, false);
    vi.advanceTimersByTime(100);
    bar.cancel();
    vi.advanceTimersByTime(500);
    expect(calls).toEqual([]);
    bar.press(0, false);
    vi.advanceTimersByTime(300);
    bar.cancel();
    expect(calls).toEqual(["drag"]);
  });

  test("leaving the bar cancels; other buttons and excluded groups never start the timer", () => {
    bar.press(0, false);
    bar.cancel(); // pointer left
    bar.press(2, false);
    bar.press(0, true);
    expect(bar.pending).toBe(false);
    vi.advanceTimersByTime(1000);
    expect(calls).toEqual([]);
  });

  test("a double click (press, release, press, release, dblclick) toggles exactly once and never drags", () => {
    bar.press(0, false);
    vi.advanceTimersByTime(60);
    bar.cancel();
    vi.advanceTimersByTime(60);
    bar.press(0, false);
    vi.advanceTimersByTime(60);
    bar.cancel();
    bar.doubleClick(0, false);
    vi.advanceTimersByTime(1000);
    expect(calls).toEqual(["toggle"]);
  });

  test("a second press while the timer is pending toggles, and the following double click does not undo it", () => {
    bar.press(0, false);
    bar.press(0, false);
    bar.doubleClick(0, false);
    vi.advanceTimersByTime(1000);
    expect(calls).toEqual(["toggle"]);
    bar.doubleClick(0, true);
    expect(calls).toEqual(["toggle"]);
  });
});

test("no-drag groups are found through the ancestors", () => {
  const el = (attr: string | null, parent: unknown = null) => ({ getAttribute: () => attr, parentElement: parent });
  expect(inNoDragRegion(el(null, el(null, el("false"))) as unknown as EventTarget)).toBe(true);
  expect(inNoDragRegion(el("true", el(null)) as unknown as EventTarget)).toBe(false);
  expect(inNoDragRegion(null)).toBe(false);
});

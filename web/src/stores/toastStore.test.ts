import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dismiss, toast, useToastStore } from "./toastStore";

const list = () => useToastStore.getState().toasts;

beforeEach(() => {
  vi.useFakeTimers();
  dismiss();
  vi.runAllTimers();
});
afterEach(() => vi.useRealTimers());

describe("toasts", () => {
  it("keeps at most five, newest first; the pushed-out toast's timers change nothing", () => {
    const ids = Array.from({ length: 6 }, (_, i) => toast({ description: `t${i}`, duration: i === 0 ? 500 : 10000 }).id);
    expect(list().map((t) => t.id)).toEqual(ids.slice(1).reverse());
    vi.advanceTimersByTime(3000);
    expect(list()).toHaveLength(5);
    expect(list().every((t) => t.open)).toBe(true);
  });

  it("open for the duration (2 s without one), gone from the list 2 s later", () => {
    const a = toast({ title: "a" });
    const b = toast({ title: "b", duration: 3000 });
    const state = () => Object.fromEntries(list().map((t) => [t.id, t.open]));
    vi.advanceTimersByTime(1999);
    expect(state()).toEqual({ [a.id]: true, [b.id]: true });
    vi.advanceTimersByTime(1);
    expect(state()).toEqual({ [a.id]: false, [b.id]: true });
    vi.advanceTimersByTime(2000);
    expect(state()).toEqual({ [b.id]: false });
    vi.advanceTimersByTime(999);
    expect(state()).toEqual({ [b.id]: false });
    vi.advanceTimersByTime(1);
    expect(list()).toEqual([]);
  });

  it("onOpenChange(false) dismisses at once and the removal is scheduled once", () => {
    const a = toast({ description: "x", duration: 10000 });
    list()[0].onOpenChange(false);
    expect(list()[0].open).toBe(false);
    vi.advanceTimersByTime(1000);
    a.dismiss();
    vi.advanceTimersByTime(1000);
    expect(list()).toEqual([]);
    a.update({ description: "late" });
    expect(list()).toEqual([]);
  });
});

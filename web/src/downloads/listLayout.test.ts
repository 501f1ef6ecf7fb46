import { describe, expect, it } from "vitest";
import type { CardTask } from "./logic";
import { CARD_GAP, groupRows, learnHeight, newRowHeights, rowAt, rowTops, visibleRange, type ListGroups } from "./listLayout";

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

// "section(count)" for a heading, the card's id and kind ("." after the last of a section).
const shape = (g: ListGroups) =>
  Array.from({ length: g.rowCount }, (_, r) => {
    const row = rowAt(g.sections, r)!;
    return row.kind === "heading" ? `${row.section}(${row.count})` : `${row.id}:${row.rowKind}${row.last ? "." : ""}`;
  });

describe("the list's sections", () => {
  it("are in fixed order with the store's order inside; Cancelled and junk stand nowhere", () => {
    const all = [
      task("c1", "Completed"),
      task("a1", "Downloading"),
      task("x", "Cancelled"),
      task("f1", { Failed: "boom" }),
      task("a2", "Pending"),
      task("p1", "Paused"),
      task("a3", "Verifying"),
      task("u", "Whatever"),
      null as unknown as CardTask,
    ];
    const g = groupRows(all, null);
    expect(shape(g)).toEqual([
      "active(3)",
      "a1:plain",
      "a2:pending",
      "a3:verifying.",
      "paused(1)",
      "p1:plain.",
      "failed(1)",
      "f1:failed.",
      "completed(1)",
      "c1:plain.",
    ]);
    expect(rowAt(g.sections, g.rowCount)).toBeNull();
    expect(groupRows([task("x", "Cancelled")], null).rowCount).toBe(0);
  });

  const before = [task("a", "Downloading", 5), task("b", "Pending"), task("c", "Paused")];

  it("come back as they were while only progress changes", () => {
    const g = groupRows(before, null);
    const after = [task("a", "Downloading", 60), task("b", "Pending"), task("c", "Paused")];
    expect(groupRows(after, g).sections).toBe(g.sections);
    // A list of another length that groups the same (a Cancelled task joined) keeps them too.
    expect(groupRows([...after, task("x", "Cancelled")], g).sections).toBe(g.sections);
  });

  it.each([
    ["a paused task resumes", [task("a", "Downloading"), task("b", "Pending"), task("c", "Downloading")], ["active(3)", "a:plain", "b:pending", "c:plain."]],
    [
      "a pending task starts",
      [task("a", "Downloading"), task("b", "Downloading"), task("c", "Paused")],
      ["active(2)", "a:plain", "b:plain.", "paused(1)", "c:plain."],
    ],
    [
      "a task starts verifying",
      [task("a", "Verifying"), task("b", "Pending"), task("c", "Paused")],
      ["active(2)", "a:verifying", "b:pending.", "paused(1)", "c:plain."],
    ],
    ["a task leaves", [task("a", "Downloading"), task("c", "Paused")], ["active(1)", "a:plain.", "paused(1)", "c:plain."]],
    [
      "a task fails",
      [task("a", { Failed: "x" }), task("b", "Pending"), task("c", "Paused")],
      ["active(1)", "b:pending.", "paused(1)", "c:plain.", "failed(1)", "a:failed."],
    ],
  ])("change when %s", (_name, after, expected) => {
    const g = groupRows(before, null);
    const next = groupRows(after, g);
    expect(next.sections).not.toBe(g.sections);
    expect(shape(next)).toEqual(expected);
    // The same through the quick road, with the untouched records kept as they were.
    const kept = after.map((t) => before.find((b) => b.id === t.id && b.status === t.status) ?? t);
    expect(shape(groupRows(kept, groupRows(before, null)))).toEqual(expected);
  });

  it("give a moved task's card a new key", () => {
    const g = groupRows(before, null);
    const moved = groupRows([task("a", "Completed"), before[1], before[2]], g);
    const keyOf = (groups: ListGroups, id: string) =>
      Array.from({ length: groups.rowCount }, (_, r) => rowAt(groups.sections, r)!).find((row) => row.kind === "card" && row.id === id)!.key;
    expect(keyOf(moved, "a")).not.toBe(keyOf(g, "a"));
    expect(keyOf(moved, "c")).toBe(keyOf(g, "c"));
  });
});

describe("row heights and tops", () => {
  const g = groupRows([task("a", "Downloading"), task("b", "Pending"), task("f", { Failed: "x" }), task("e", { Failed: "y" })], null);
  const heightsOf = (tops: Float64Array) => Array.from(tops.subarray(1), (y, i) => y - tops[i]);

  it("come from the row's kind, the last card of a section without its gap", () => {
    const h = newRowHeights();
    expect(heightsOf(rowTops(g.sections, g.rowCount, h))).toEqual([42, 168.5, 129 - CARD_GAP, 42, 193, 193 - CARD_GAP]);
  });

  it("follow what the drawn rows measured: a kind's first card sets its kind, a card unlike its kind its own", () => {
    const h = newRowHeights();
    // The first failed card drawn, the last of its section, measures 10 more than the theme's.
    expect(learnHeight(h, "failed", "e", "failed", true, 193 - CARD_GAP + 10)).toBe(true);
    expect(heightsOf(rowTops(g.sections, g.rowCount, h)).slice(4)).toEqual([203, 203 - CARD_GAP]);
    // Another one as tall as its kind changes nothing; one with a longer error gets its own height.
    expect(learnHeight(h, "failed", "e", "failed", true, 203 - CARD_GAP)).toBe(false);
    expect(learnHeight(h, "failed", "f", "failed", false, 230)).toBe(true);
    expect(learnHeight(h, "failed", "f", "failed", false, 230.2)).toBe(false);
    expect(heightsOf(rowTops(g.sections, g.rowCount, h)).slice(4)).toEqual([230, 203 - CARD_GAP]);
    // Back to its kind's height (a wider window), it follows the kind again.
    expect(learnHeight(h, "failed", "f", "failed", false, 203)).toBe(true);
    expect(heightsOf(rowTops(g.sections, g.rowCount, h)).slice(4)).toEqual([203, 203 - CARD_GAP]);
    // A heading as the theme has it, and a row not laid out (hidden) teach nothing.
    expect(learnHeight(h, "active", null, "heading", false, 42)).toBe(false);
    expect(learnHeight(h, "active", "a", "plain", false, 0)).toBe(false);
    expect(rowTops(g.sections, g.rowCount, h)[g.rowCount]).toBe(42 + 168.5 + 121 + 42 + 203 + 195);
  });

  it("keep a card's own height only while it is of the kind it was measured as", () => {
    const h = newRowHeights();
    const pending = groupRows([task("a", "Pending"), task("b", "Pending")], null);
    learnHeight(h, "active", "b", "pending", true, 129 - CARD_GAP);
    expect(learnHeight(h, "active", "a", "pending", false, 150)).toBe(true);
    expect(heightsOf(rowTops(pending.sections, pending.rowCount, h))).toEqual([42, 150, 129 - CARD_GAP]);
    // It starts off screen, unmeasured: its card is now a plain one, of the plain kind's height.
    const started = groupRows([task("a", "Downloading"), task("b", "Pending")], pending);
    expect(heightsOf(rowTops(started.sections, started.rowCount, h))).toEqual([42, 168.5, 129 - CARD_GAP]);
  });
});

describe("the rows on screen", () => {
  // Ten rows of 100 each.
  const tops = Float64Array.from({ length: 11 }, (_, i) => i * 100);
  it.each([
    ["the top", 0, 250, 0, [0, 3]],
    ["the top, with overscan", 0, 250, 2, [0, 5]],
    ["the middle", 420, 200, 1, [3, 8]],
    ["a band ending on a row's top", 400, 200, 0, [4, 6]],
    ["the end", 900, 500, 2, [7, 10]],
    ["past the end", 5000, 500, 0, [9, 10]],
    ["a band of no height", 150, 0, 0, [1, 2]],
  ])("at %s", (_name, top, height, overscan, [start, end]) => {
    expect(visibleRange(tops, top, height, overscan)).toEqual({ start, end });
  });
  it("are none in an empty list", () => {
    expect(visibleRange(new Float64Array(1), 0, 500, 3)).toEqual({ start: 0, end: 0 });
  });
});

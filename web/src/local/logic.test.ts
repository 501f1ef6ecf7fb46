import { describe, expect, test } from "vitest";
import {
  INITIAL_SORT,
  allShownTicked,
  invalidNewName,
  moveTargetTaken,
  nextSort,
  setTicked,
  shownModels,
  toggleAll,
  visibleSelection,
  type LocalModel,
} from "./logic";

const m = (name: string, size: number, modified_at: string): LocalModel => ({
  name,
  path: `/d/${name}`,
  size,
  modified_at,
  extension: ".gguf",
});
// In scan order: newest first.
const list = [
  m("b-q4_k_m.gguf", 30, "2024-05-03 00:00:00"),
  m("A-Q8_0.gguf", 10, "2024-05-02 00:00:00"),
  m("c.gguf", 10, "2024-05-02 00:00:00"),
  m("d.gguf", 20, "2024-05-01 00:00:00"),
];
const names = (l: LocalModel[]) => l.map((x) => x.name);

describe("shown list", () => {
  test("search ignores case and looks at names only", () => {
    expect(names(shownModels(list, "Q4", INITIAL_SORT))).toEqual(["b-q4_k_m.gguf"]);
    expect(shownModels(list, "/d/", INITIAL_SORT)).toEqual([]);
  });

  test("size twice, then name; equal entries keep the scan order", () => {
    let sort = nextSort(INITIAL_SORT, "size");
    expect(sort).toEqual({ field: "size", direction: "desc" });
    expect(names(shownModels(list, "", sort))).toEqual(["b-q4_k_m.gguf", "d.gguf", "A-Q8_0.gguf", "c.gguf"]);
    sort = nextSort(sort, "size");
    expect(names(shownModels(list, "", sort))).toEqual(["A-Q8_0.gguf", "c.gguf", "d.gguf", "b-q4_k_m.gguf"]);
    sort = nextSort(sort, "name");
    expect(names(shownModels(list, "", sort))).toEqual(["d.gguf", "c.gguf", "b-q4_k_m.gguf", "A-Q8_0.gguf"]);
    // The default: modified, newest first, ties as scanned.
    expect(names(shownModels(list, "", INITIAL_SORT))).toEqual(names(list));
  });
});

describe("selection acts only on what is seen", () => {
  test("a row hidden by the search or gone after a rescan is not selected", () => {
    let sel = setTicked(new Map(), "/d/c.gguf", true);
    sel = setTicked(sel, "/d/b-q4_k_m.gguf", true);
    sel = setTicked(sel, "/d/gone.gguf", true);
    sel = setTicked(sel, "/d/d.gguf", false);
    expect(visibleSelection(sel, list)).toEqual(["/d/c.gguf", "/d/b-q4_k_m.gguf"]);
    const searched = shownModels(list, "q4", INITIAL_SORT);
    expect(visibleSelection(sel, searched)).toEqual(["/d/b-q4_k_m.gguf"]);
    expect(allShownTicked(sel, searched)).toBe(true);
    expect(allShownTicked(sel, list)).toBe(false);
  });

  test("head checkbox: ticks exactly the shown rows, then clears", () => {
    const shown = shownModels(list, "gguf", INITIAL_SORT).slice(0, 3);
    const all = toggleAll(setTicked(new Map(), "/d/d.gguf", true), shown);
    expect(visibleSelection(all, list)).toEqual(shown.map((x) => x.path));
    expect(allShownTicked(all, shown)).toBe(true);
    expect(toggleAll(all, shown).size).toBe(0);
    expect(allShownTicked(new Map(), [])).toBe(false);
  });
});

test("rename names and move targets", () => {
  for (const bad of ["", ".", "..", "sub/x.gguf", "../x.gguf", "/tmp/x.gguf"])
    expect(invalidNewName(bad)).toBe(`Invalid file name '${bad}': a new name cannot hold '/' or be '.' or '..'`);
  for (const ok of ["x.gguf", "m..v2.gguf", "..hidden", "a\\b.gguf"]) expect(invalidNewName(ok)).toBeNull();
  expect(moveTargetTaken(list, "/d/c.gguf", "/d/d.gguf")).toBe("Failed to move file: '/d/d.gguf' already exists");
  expect(moveTargetTaken(list, "/d/c.gguf", "/d/c.gguf")).toBeNull();
  expect(moveTargetTaken(list, "/d/c.gguf", "/e/c.gguf")).toBeNull();
});

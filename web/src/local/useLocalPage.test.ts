import { beforeEach, describe, expect, test, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
vi.mock("../lib/bridge", () => import("../test/fakeBridge"));
import { fake } from "../test/fakeBridge";
import "../i18n";
import { useSettingsStore } from "../stores/settingsStore";
import type { LocalModel } from "./logic";
import { useLocalPage } from "./useLocalPage";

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

beforeEach(() => {
  fake.reset();
  fake.answer("scan_local_models", list);
  useSettingsStore.setState({ downloadDir: "/d" });
});

async function renderPage() {
  const hook = renderHook(() => useLocalPage());
  await act(async () => {});
  return hook.result;
}

describe("shown list", () => {
  test("the search ignores case and looks at names only", async () => {
    const local = await renderPage();
    act(() => local.current.setSearch("Q4"));
    expect(names(local.current.shown)).toEqual(["b-q4_k_m.gguf"]);
    act(() => local.current.setSearch("/d/"));
    expect(local.current.shown).toEqual([]);
  });

  test("a column's head: size twice, then name; equal entries keep the scan order", async () => {
    const local = await renderPage();
    // The default: modified, newest first, ties as scanned.
    expect(names(local.current.shown)).toEqual(names(list));
    act(() => local.current.onSort("size"));
    expect(local.current.sort).toEqual({ field: "size", direction: "desc" });
    expect(names(local.current.shown)).toEqual(["b-q4_k_m.gguf", "d.gguf", "A-Q8_0.gguf", "c.gguf"]);
    act(() => local.current.onSort("size"));
    expect(names(local.current.shown)).toEqual(["A-Q8_0.gguf", "c.gguf", "d.gguf", "b-q4_k_m.gguf"]);
    act(() => local.current.onSort("name"));
    expect(names(local.current.shown)).toEqual(["d.gguf", "c.gguf", "b-q4_k_m.gguf", "A-Q8_0.gguf"]);
  });
});

describe("the selection acts only on what is seen", () => {
  test("a row hidden by the search or gone after a rescan is not selected", async () => {
    fake.answer("scan_local_models", [...list, m("gone.gguf", 1, "2024-04-01 00:00:00")]);
    const local = await renderPage();
    for (const [name, on] of [
      ["c.gguf", true],
      ["b-q4_k_m.gguf", true],
      ["gone.gguf", true],
      ["d.gguf", true],
      ["d.gguf", false],
    ] as const)
      act(() => local.current.tick(`/d/${name}`, on));
    fake.answer("scan_local_models", list);
    await act(async () => local.current.scan());
    expect(local.current.selected).toEqual(["/d/c.gguf", "/d/b-q4_k_m.gguf"]);
    expect(local.current.allTicked).toBe(false);
    act(() => local.current.setSearch("q4"));
    expect(local.current.selected).toEqual(["/d/b-q4_k_m.gguf"]);
    expect(local.current.allTicked).toBe(true);
  });

  test("the head checkbox ticks exactly the shown rows, then clears", async () => {
    const local = await renderPage();
    act(() => local.current.tick("/d/d.gguf", true));
    act(() => local.current.setSearch("q"));
    act(() => local.current.toggleAllShown());
    act(() => local.current.setSearch(""));
    expect(local.current.selected).toEqual(["/d/b-q4_k_m.gguf", "/d/A-Q8_0.gguf"]);
    act(() => local.current.setSearch("q"));
    expect(local.current.allTicked).toBe(true);
    act(() => local.current.toggleAllShown());
    expect(local.current.selection.size).toBe(0);
    act(() => local.current.setSearch("none such"));
    expect(local.current.allTicked).toBe(false);
  });
});

import { describe, expect, it } from "vitest";
import { renderHook } from "@testing-library/react";
import { createSortedRowModel, rowSortingFeature, sortFn_alphanumeric, sortFn_text, tableFeatures, useTable } from "@tanstack/react-table";
import {
  entryMatcher,
  filterRows,
  entrySize,
  extensionOf,
  formatChips,
  listingModel,
  noFilters,
  pageButtons,
  pageCount,
  quantChips,
  sortRows,
  type FileRow,
  type HubTreeEntry,
  type SortColumn,
} from "./fileModel";

const GIB = 1024 ** 3;
const f = (path: string, size = 0, lfs?: HubTreeEntry["lfs"]): HubTreeEntry => ({ type: "file", path, size, ...(lfs ? { lfs } : {}) });

describe("entries", () => {
  it("sizes from lfs first, then the entry, else 0", () => {
    expect(entrySize(f("a", 10, { size: 99, oid: "x" }))).toBe(99);
    expect(entrySize(f("a", 10))).toBe(10);
    expect(entrySize({ path: "a" })).toBe(0);
  });
  it("takes the extension from the last dot, lower-cased", () => {
    expect(extensionOf("dir.v2/Model.GGUF")).toBe(".gguf");
    expect(extensionOf("README")).toBe("");
  });
});

describe("chips", () => {
  const listing = [f("m-Q4_K_M.gguf"), f("m-Q4_K.gguf"), f("m-Q8_0.GGUF"), f("sub/model.safetensors"), f("README.md"), f("q4_k_m-lower.bin")];
  it("shows known formats in list order with their counts", () => {
    expect(formatChips(listing)).toEqual([
      { value: ".gguf", count: 3 },
      { value: ".safetensors", count: 1 },
      { value: ".bin", count: 1 },
    ]);
  });
  it("finds tags case-sensitively, sorted, counted by containment, starring the recommended", () => {
    expect(quantChips(listing)).toEqual([
      { value: "Q4_K", count: 2, recommended: false }, // the Q4_K_M path holds Q4_K too
      { value: "Q4_K_M", count: 1, recommended: true },
      { value: "Q8_0", count: 1, recommended: true },
    ]);
  });
  it("shows no row for a listing without models or tags", () => {
    expect(formatChips([f("README.md"), f("LICENSE")])).toEqual([]);
    expect(quantChips([f("model.safetensors")])).toEqual([]);
  });
});

describe("entryMatcher", () => {
  const files = [f("a-Q4_K_M.gguf", 0), f("b.GGUF", GIB), f("c.bin", 1.5 * GIB), f("d.gguf", 2 * GIB)];
  const names = (filters: Partial<typeof noFilters>) => files.filter(entryMatcher({ ...noFilters, ...filters })).map((e) => e.path);
  it.each([
    [{}, ["a-Q4_K_M.gguf", "b.GGUF", "c.bin", "d.gguf"]],
    [{ format: ".gguf" }, ["a-Q4_K_M.gguf", "b.GGUF", "d.gguf"]],
    [{ quant: "Q4_K_M", format: ".gguf" }, ["a-Q4_K_M.gguf"]],
    [{ maxGb: "0" }, ["a-Q4_K_M.gguf"]],
    [{ minGb: "0" }, ["a-Q4_K_M.gguf", "b.GGUF", "c.bin", "d.gguf"]],
    [{ minGb: "1.5" }, ["c.bin", "d.gguf"]],
    [{ minGb: "1", maxGb: "1.5" }, ["b.GGUF", "c.bin"]],
    [{ minGb: "abc", maxGb: "x" }, ["a-Q4_K_M.gguf", "b.GGUF", "c.bin", "d.gguf"]],
  ])("%j keeps %j", (filters, kept) => {
    expect(names(filters)).toEqual(kept);
  });
});

describe("paging", () => {
  it.each([
    [120, 2, [0, 1, 2]],
    [600, 6, [4, 5, 6, 7, 8]],
    [600, 11, [7, 8, 9, 10, 11]],
    [600, 0, [0, 1, 2, 3, 4]],
    [0, 0, []],
  ])("%d rows, page %d: buttons %j", (rows, current, buttons) => {
    expect(pageButtons(current, pageCount(rows))).toEqual(buttons);
  });
});

describe("a listing's rows", () => {
  it("leaves out what is not a file entry and numbers the rest in listing order", () => {
    const model = listingModel([null, 3, "a", { path: 5 }, f("x/m-Q8_0.GGUF", 4, { size: 9 }), {}, f("README")]);
    expect(model.rows.map(({ index, path, ext, size, lfs }) => ({ index, path, ext, size, lfs }))).toEqual([
      { index: 0, path: "x/m-Q8_0.GGUF", ext: ".gguf", size: 9, lfs: true },
      { index: 1, path: "README", ext: "", size: 0, lfs: false },
    ]);
    expect(model.formats).toEqual([{ value: ".gguf", count: 1 }]);
    expect(model.quants).toEqual([{ value: "Q8_0", count: 1, recommended: true }]);
  });
});

describe("sorting the listing's rows", () => {
  // The table model's own sorted row model is the reference: the page sorts without it, and
  // must put the rows in its order (natural or text order by path, ties in listing order).
  function modelOrder(entries: HubTreeEntry[], id: SortColumn, desc: boolean): string[] {
    const { result } = renderHook(() =>
      useTable({
        features: tableFeatures({
          rowSortingFeature,
          sortedRowModel: createSortedRowModel(),
          sortFns: { alphanumeric: sortFn_alphanumeric, text: sortFn_text },
        }),
        data: listingModel(entries).rows,
        columns: [
          { id: "path", accessorFn: (r: FileRow) => r.path },
          { id: "size", accessorFn: (r: FileRow) => r.size },
        ],
        state: { sorting: [{ id, desc }] },
      }),
    );
    return result.current.getSortedRowModel().rows.map((r) => `${r.original.path}#${r.original.index}`);
  }
  const ours = (entries: HubTreeEntry[], id: SortColumn, desc: boolean) => sortRows(listingModel(entries).rows, id, desc).map((r) => `${r.path}#${r.index}`);

  const natural = ["m-10.gguf", "m-9.gguf", "M-9.gguf", "m-010.gguf", "a/b-2", "a/b-2", "Z.bin", "m-9x.gguf"].map((p, i) =>
    f(p, [5, 1, 5, 3, 1, 5, 0, 3][i], i % 3 === 0 ? { size: 7 } : undefined),
  );
  const letters = ["b.gguf", "B.gguf", "a.bin", "c", "A.bin"].map((p) => f(p, 2));
  it.each([
    ["natural order", natural],
    ["text order (no digit in the first rows)", letters],
  ])("puts rows in the table model's order: %s", (_name, entries) => {
    for (const id of ["path", "size"] as const)
      for (const desc of [false, true]) expect(ours(entries, id, desc), `${id} ${desc ? "desc" : "asc"}`).toEqual(modelOrder(entries, id, desc));
  });
});

describe("quantisation chips of tricky paths", () => {
  // The definition itself: the tags a left-to-right search finds, each counted over the paths
  // that contain it anywhere.
  const reference = (paths: string[]) => {
    const tags = [...new Set(paths.flatMap((p) => p.match(/Q\d+(?:_[A-Z0-9]+)+/g) ?? []))].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
    return tags.map((tag) => ({ value: tag, count: paths.filter((p) => p.includes(tag)).length }));
  };
  it.each([
    ["a tag inside a longer tag", ["m-Q4_K_Q5_0.gguf", "m-Q5_0.gguf", "Q4_K.bin"]],
    ["a run glued to the next Q", ["x-Q4_KQ5_0.gguf", "Q5_0", "Q4_KQ5_0Q"]],
    ["a Q without a group before a tag", ["Q4Q5_K", "Q4", "QQ5_K_M", "q5_k"]],
    ["a tag cut short in another path", ["Q4_KM", "Q4_K", "Q4_K_", "a/Q4_K/b-Q8_0", "Q4_K-Q4_K"]],
    ["runs inside tags and nowhere else", ["m-Q4_K_Q5_0.gguf", "Q4_KQ5_0"]],
    ["no tags", ["README.md", "Q", "Q_1"]],
  ])("matches the definition: %s", (_name, paths) => {
    const chips = quantChips(paths.map((p) => f(p))).map(({ value, count }) => ({ value, count }));
    expect(chips).toEqual(reference(paths));
  });
});

describe("quantisation families", () => {
  const listing = [
    "m-IQ4_XS.gguf",
    "m-Q4_XS.gguf",
    "m-IQ2_XXS.gguf",
    "m-F16.gguf",
    "m-BF16.gguf",
    "m.F32.gguf",
    "m-Q4_K_M.gguf",
    "GGUF16.bin", // no float tag glued to a word
    "m-F16X.gguf",
  ].map((p) => f(p));
  it("gives I-quants and float formats chips of their own, counted apart from their look-alikes", () => {
    expect(quantChips(listing).map(({ value, count }) => `${value}:${count}`)).toEqual([
      "BF16:1",
      "F16:1",
      "F32:1",
      "IQ2_XXS:1",
      "IQ4_XS:1",
      "Q4_K_M:1",
      "Q4_XS:1",
    ]);
  });
  it.each([
    ["IQ4_XS", ["m-IQ4_XS.gguf"]],
    ["Q4_XS", ["m-Q4_XS.gguf"]],
    ["F16", ["m-F16.gguf"]],
    ["BF16", ["m-BF16.gguf"]],
  ])("the %s filter keeps %j", (quant, kept) => {
    expect(listing.filter(entryMatcher({ ...noFilters, quant })).map((e) => e.path)).toEqual(kept);
    const model = listingModel(listing);
    expect(filterRows(model.rows, { ...noFilters, quant }).map((r) => r.path)).toEqual(kept);
  });
});

import { describe, expect, it } from "vitest";
import { entryMatcher, entrySize, extensionOf, formatChips, noFilters, pageButtons, pageCount, quantChips, type HubTreeEntry } from "./fileModel";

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
  const listing = [
    f("m-Q4_K_M.gguf"),
    f("m-Q4_K.gguf"),
    f("m-Q8_0.GGUF"),
    f("sub/model.safetensors"),
    f("README.md"),
    f("q4_k_m-lower.bin"),
  ];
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

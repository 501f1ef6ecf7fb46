import { describe, expect, test } from "vitest";
import { readModelList, tagChips, visibleModels } from "./catalog";

const models = readModelList();
const numbers = (list: { repoId: string }[]) => list.map((m) => models.findIndex((x) => x.repoId === m.repoId) + 1);

describe("the curated list", () => {
  test("carries the 14 models with unique repo ids and four recommended ones", () => {
    expect(models).toHaveLength(14);
    expect(new Set(models.map((m) => m.repoId)).size).toBe(14);
    expect(numbers(models.filter((m) => m.recommended))).toEqual([1, 2, 6, 8]);
    expect(models[12]).toEqual({
      name: "nomic-embed-text-v1.5",
      repoId: "nomic-ai/nomic-embed-text-v1.5",
      description: "High-quality text embedding model for semantic search and RAG applications.",
      tags: ["embedding", "rag", "text"],
      quantizations: ["Q8_0", "FP16"],
      size: "0.5 GB",
    });
  });

  test("gives 18 sorted tag chips", () => {
    expect(tagChips(models)).toEqual([
      "coding",
      "conversational",
      "deepseek",
      "embedding",
      "gemma",
      "general",
      "instruct",
      "llama",
      "mistral",
      "moe",
      "multilingual",
      "multimodal",
      "phi",
      "qwen",
      "rag",
      "reasoning",
      "text",
      "vision",
    ]);
  });

  test("unreadable data counts as an empty list", () => {
    for (const bad of [null, {}, "x", [{ name: "a" }], [{ ...models[0], tags: "llama" }]]) expect(readModelList(bad)).toEqual([]);
  });
});

describe("search and tag filter", () => {
  test.each([
    ["llama", null, [1, 2, 8, 14]],
    ["LLAMA", null, [1, 2, 8, 14]],
    ["meta", null, [1, 2, 8, 14]],
    ["", "reasoning", [10, 12]],
    ["vision", "coding", []],
    [" ", null, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14]],
    ["qwen/", "reasoning", [10]],
  ] as const)("search %j with tag %j", (search, tag, expected) => {
    expect(numbers(visibleModels(models, search, tag))).toEqual(expected);
  });
});

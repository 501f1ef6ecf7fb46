import { describe, expect, it } from "vitest";
import { clashNameOf, clashPath, notStarted, renamedName, requestFor, withoutClash, withRename, type FileDownloadSpec } from "./downloadPlan";

describe("requestFor", () => {
  it("sends the lfs digest and size only when the entry has them", () => {
    expect(requestFor({ path: "m.gguf", size: 134, lfs: { size: 5000, oid: "ab" } })).toEqual({ filename: "m.gguf", size: 5000, sha256: "ab" });
    expect(requestFor({ path: "README", size: 12 })).toEqual({ filename: "README", size: 12 });
  });
});

describe("clashNameOf", () => {
  it.each([
    ["文件已存在: File already exists: sub/m.gguf", "/dl", "sub/m.gguf"],
    ["文件已存在: File already exists: a: b.gguf", "/dl", "a: b.gguf"], // a name holding ": "
    ["文件已存在: File already exists: /dl/sub/m.gguf", "/dl", "sub/m.gguf"], // a full path
    ["文件已存在: File already exists: C:\\dl\\m.gguf", "C:\\dl", "m.gguf"],
    ["下载失败: No files selected", "/dl", null],
  ])("%s -> %s", (text, dir, name) => {
    expect(clashNameOf(text, dir)).toBe(name);
  });
});

describe("clashPath", () => {
  it("joins with the folder's own separator, once", () => {
    expect(clashPath("/home/u/models", "sub/m.gguf")).toBe("/home/u/models/sub/m.gguf");
    expect(clashPath("/home/u/models/", "m.gguf")).toBe("/home/u/models/m.gguf");
    expect(clashPath("C:\\models", "m.gguf")).toBe("C:\\models\\m.gguf");
  });
});

describe("notStarted", () => {
  const batch: FileDownloadSpec[] = [
    { filename: "c", size: 300 },
    { filename: "a", size: 100 },
    { filename: "b", size: 200 },
    { filename: "a2", size: 100 },
  ];
  it("keeps the clashing request and those the native side would have reached after it", () => {
    // The native order is a, a2, b, c: a and a2 were started before b clashed.
    expect(notStarted(batch, "b").map((f) => f.filename)).toEqual(["b", "c"]);
    expect(notStarted(batch, "a").map((f) => f.filename)).toEqual(["a", "a2", "b", "c"]);
  });
  it("matches a renamed request by its new name, and keeps everything for an unknown name", () => {
    const renamed = [
      { filename: "x", size: 1 },
      { filename: "x", size: 2, rename_to: "x (1)" },
    ];
    expect(notStarted(renamed, "x (1)")).toEqual([renamed[1]]);
    expect(notStarted(batch, "zzz")).toEqual(batch);
  });
});

describe("the dialog's answers", () => {
  it.each([
    ["model.gguf", "model (1).gguf"],
    ["model (1).gguf", "model (2).gguf"],
    ["model (9)  .gguf", "model (10).gguf"],
    ["README", "README (1)"],
    ["v1.0/README", "v1.0/README (1)"], // a dotted folder is not the extension
    ["sub/m.Q4.gguf", "sub/m.Q4 (1).gguf"],
  ])("renames %s to %s", (name, next) => {
    expect(renamedName(name)).toBe(next);
  });

  it("renames and skips only the clashing requests", () => {
    const list = [
      { filename: "a.gguf", size: 1 },
      { filename: "b.gguf", size: 2 },
    ];
    expect(withRename(list, "a.gguf")).toEqual([{ filename: "a.gguf", size: 1, rename_to: "a (1).gguf" }, list[1]]);
    expect(withoutClash(list, "a.gguf")).toEqual([list[1]]);
    expect(withoutClash([list[0]], "a.gguf")).toEqual([]);
  });
});

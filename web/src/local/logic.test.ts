import { expect, test } from "vitest";
import { invalidNewName, moveTargetTaken, type LocalModel } from "./logic";

const list = ["c.gguf", "d.gguf"].map((name): LocalModel => ({ name, path: `/d/${name}`, size: 1, modified_at: "2024-05-01 00:00:00", extension: ".gguf" }));

test("rename names and move targets", () => {
  for (const bad of ["", ".", "..", "sub/x.gguf", "../x.gguf", "/tmp/x.gguf"])
    expect(invalidNewName(bad)).toBe(`Invalid file name '${bad}': a new name cannot hold '/' or be '.' or '..'`);
  for (const ok of ["x.gguf", "m..v2.gguf", "..hidden", "a\\b.gguf"]) expect(invalidNewName(ok)).toBeNull();
  expect(moveTargetTaken(list, "/d/c.gguf", "/d/d.gguf")).toBe("Failed to move file: '/d/d.gguf' already exists");
  expect(moveTargetTaken(list, "/d/c.gguf", "/d/c.gguf")).toBeNull();
  expect(moveTargetTaken(list, "/d/c.gguf", "/e/c.gguf")).toBeNull();
});

import { describe, expect, it } from "vitest";
import { cn } from "./utils";

describe("cn", () => {
  it("keeps the caller's class when two set the same property", () => {
    expect(cn("px-4 py-2", "px-2")).toBe("py-2 px-2");
    expect(cn("bg-red-500 h-9", "bg-blue-500", "h-10")).toBe("bg-blue-500 h-10");
    // Different state prefixes do not conflict.
    expect(cn("bg-red-500", "hover:bg-blue-500")).toBe("bg-red-500 hover:bg-blue-500");
  });

  it("takes texts, numbers, nested lists and condition maps, and skips falsy values", () => {
    expect(cn("a", 0, false, null, undefined, "", ["b", ["c", { d: true, e: false }]], 7)).toBe("a b c d 7");
    expect(cn({ active: false })).toBe("");
  });

  it("gives an empty text without arguments", () => {
    expect(cn()).toBe("");
  });
});

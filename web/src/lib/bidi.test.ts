import { describe, expect, it } from "vitest";
import { isolate, isolateLtr, shownText } from "./bidi";

describe("direction controls in shown names", () => {
  it.each([
    ["model-\u202Efdp.gguf", "model-\uFFFDfdp.gguf"],
    ["\u202A\u202B\u202C\u202D", "\uFFFD\uFFFD\uFFFD\uFFFD"],
    ["a\u2066b\u2067c\u2068d\u2069", "a\uFFFDb\uFFFDc\uFFFDd\uFFFD"],
    // Marks and joiners outside the two ranges, and other scripts, stay as they are.
    ["\u200E\u200F\u200Dمدل-ファイル.gguf", "\u200E\u200F\u200Dمدل-ファイル.gguf"],
  ])("%j shows as %j", (name, shown) => {
    expect(shownText(name)).toBe(shown);
  });
  it("a value isolated in a sentence keeps only the page's own isolate around it", () => {
    expect(isolateLtr("x\u2069\u202Ey")).toBe("\u2066x\uFFFD\uFFFDy\u2069");
    expect(isolate("\u2067a")).toBe("\u2068\uFFFDa\u2069");
  });
});

import { describe, expect, it } from "vitest";
import { isWindows10 } from "./isWindows10";

const hints = (answer: Record<string, string> | Error) => ({
  getHighEntropyValues: () => (answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer)),
});

describe("isWindows10", () => {
  it.each([
    ["10.0.19045", true],
    ["10.0.22631", false],
    ["15.0.0", false],
    ["10.0", false],
    ["10.0.1x", true],
    ["10.0.x1", false],
    ["", false],
  ])("platform version %j gives %s", async (platformVersion, expected) => {
    expect(await isWindows10(hints({ platform: "Windows", platformVersion }))).toBe(expected);
    expect(await isWindows10(hints({ platformVersion }))).toBe(expected);
  });

  it("counts a web view without client hints, or a failed request, as Windows 10; another platform as not", async () => {
    expect(await isWindows10(undefined)).toBe(true);
    expect(await isWindows10({})).toBe(true);
    expect(await isWindows10(hints(new Error("denied")))).toBe(true);
    expect(await isWindows10(hints({ platform: "Linux", platformVersion: "5.15.120" }))).toBe(false);
  });
});

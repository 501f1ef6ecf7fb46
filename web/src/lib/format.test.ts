import { beforeAll, describe, expect, it, test } from "vitest";
import i18n, { changeLanguage } from "../i18n";
import { fileType, formatBytes, formatEta, formatMilliseconds, formatPercent, formatSpeed, formatStoredSize, parentDir, splitHostPort } from "./format";

// The English texts; other languages below.
beforeAll(async () => {
  changeLanguage("en-US");
  await i18n.loadLanguages(["fr-FR", "de-DE", "ru-RU", "ko-KR", "ar-SA"]);
});

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [1, "1 B"],
    [1000, "1000 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1152, "1.13 KB"], // 1.125 exactly: the half rounds up
    [1536, "1.5 KB"],
    [1048575, "1024 KB"], // the unit is chosen before rounding
    [1048576, "1 MB"],
    [123456789, "117.74 MB"],
    [1073741824, "1 GB"], // exact powers of 1024 fall on their own unit
    [5368709120, "5 GB"],
    [1099511627776, "1 TB"],
  ])("%d bytes show as %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it("takes negative decimals as none", () => {
    expect(formatBytes(1536, -1)).toBe("2 KB");
    expect(formatBytes(1536, 0)).toBe("2 KB");
    expect(formatBytes(1152, 3)).toBe("1.125 KB");
  });
});

describe("formatSpeed", () => {
  it("appends /s to the size text", () => {
    expect(formatSpeed(1536)).toBe("1.5 KB/s");
    expect(formatSpeed(1572864)).toBe("1.5 MB/s");
  });
});

describe("formatEta", () => {
  it.each([
    [0, "--"],
    [-5, "--"],
    [45, "45s"],
    [59, "59s"],
    [60, "1m 0s"],
    [3599, "59m 59s"],
    [3600, "1h 0m"],
    [3661, "1h 1m"],
    [86399, "23h 59m"],
    [90000, "25h 0m"], // hours are not capped
  ])("%d seconds show as %s", (s, text) => {
    expect(formatEta(s)).toBe(text);
  });
});

describe("in the page's language", () => {
  // The same values and rounding in every language; the number and the units are the language's.
  it.each([
    ["fr-FR", 16424, "16,04\u00a0Ko", 153600, "150\u00a0Ko/s", 1978, "32\u00a0min 58\u00a0s"],
    ["de-DE", 1572864, "1,5 MB", 1536, "1,5 KB/s", 90000, "25 h 0 min"],
    ["ru-RU", 12884901888, "12 ГБ", 1048575, "1024 КБ/с", 45, "45 с"],
    ["ko-KR", 1152, "1.13KB", 0, "0B/초", 3661, "1시간 1분"],
    ["ar-SA", 1536, "١٫٥ كيلوبايت", 1024, "١ كيلوبايت/ث", 60, "١ د ٠ ث"],
  ])("%s", (lng, bytes, size, speed, speedText, eta, etaText) => {
    expect(formatBytes(bytes, 2, lng)).toBe(size);
    expect(formatSpeed(speed, lng)).toBe(speedText);
    expect(formatEta(eta, lng)).toBe(etaText);
  });

  it.each([
    ["en-US", "1.1 GB", "1.1 GB", 40, "40%"],
    ["fr-FR", "1.1 GB", "1,1\u00a0Go", 40, "40\u00a0%"],
    ["de-DE", "11.0 GB", "11 GB", 100, "100\u00a0%"],
    ["ru-RU", "0.5 GB", "0,5 ГБ", 0, "0\u00a0%"],
    ["ar-SA", "47.0 GB", "٤٧ غيغابايت", 40, "٤٠٪؜"],
    // Anything but a number and a known unit is shown as stored.
    ["fr-FR", "about 2 GB", "about 2 GB", 5, "5\u00a0%"],
  ])("%s: the list's size %s reads %s, %d percent reads %s", (lng, stored, size, percent, percentText) => {
    expect(formatStoredSize(stored, lng)).toBe(size);
    expect(formatPercent(percent, lng)).toBe(percentText);
  });

  it("follows the page's language when none is given", () => {
    changeLanguage("fr-FR");
    try {
      expect(formatBytes(123456789)).toBe("117,74\u00a0Mo");
      expect(formatMilliseconds(9)).toBe("9\u00a0ms");
    } finally {
      changeLanguage("en-US");
    }
    expect(formatMilliseconds(9)).toBe("9ms");
  });
});

describe("splitHostPort", () => {
  it.each([
    ["127.0.0.1:7890", ["127.0.0.1", "7890"]],
    ["proxy.local", ["proxy.local", ""]],
    ["", ["", ""]],
    ["[::1]:8080", ["[::1]", "8080"]],
    ["http://proxy", ["http", "//proxy"]], // a scheme without a port splits at the scheme's colon
  ] as const)("%s", (text, pair) => {
    expect(splitHostPort(text)).toEqual(pair);
  });
});

describe("parentDir", () => {
  it.each([
    ["/models/a/file.gguf", "/models/a"],
    ["/models/a/", "/models"], // a folder with a trailing separator gives its parent
    ["C:\\models\\file.gguf", "C:\\models"],
    ["C:\\models\\sub\\", "C:\\models"],
    ["file.gguf", "file.gguf"],
    ["folder/", "folder/"], // only a trailing separator: unchanged
    ["/file.gguf", "/"],
    ["/", "/"],
    ["", ""],
  ])("%s -> %s", (path, parent) => {
    expect(parentDir(path)).toBe(parent);
  });
});

test("type of a name", () => {
  expect([fileType("README"), fileType(".gitignore"), fileType("model.Q4_K_M.GGUF"), fileType("a.")]).toEqual([null, null, ".GGUF", "."]);
});

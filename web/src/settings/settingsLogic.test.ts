import { describe, expect, test } from "vitest";
import {
  checkMirrorAddress,
  cleanPort,
  fastestLatency,
  isPortInRange,
  isValidTokenFormat,
  joinHostPort,
  mirrorSelectValue,
  speedTestTargets,
  splitProxyAddress,
} from "./settingsLogic";

describe("proxy address fields", () => {
  test.each([
    ["127.0.0.1:7890", "127.0.0.1", "7890"],
    ["proxy.lan", "proxy.lan", ""],
    ["", "", ""],
    ["127.0.0.1:", "127.0.0.1", ""],
    ["[::1]:8080", "[::1]", "8080"],
    ["http://proxy.lan", "http://proxy.lan", ""],
    ["http://proxy.lan:3128", "http://proxy.lan", "3128"],
    ["socks5h://user:pw@10.0.0.1:1080", "socks5h://user:pw@10.0.0.1", "1080"],
    ["user:pw@host", "user:pw@host", ""],
    ["::1", "::1", ""],
  ])("%j splits into %j and %j, and joins back unchanged", (stored, address, port) => {
    expect(splitProxyAddress(stored)).toEqual([address, port]);
    if (!stored.endsWith(":")) expect(joinHostPort(address, port)).toBe(stored);
  });

  test("editing the port of an address with a scheme keeps the scheme", () => {
    const [address] = splitProxyAddress("http://proxy.lan");
    expect(joinHostPort(address, "8080")).toBe("http://proxy.lan:8080");
    const [again, port] = splitProxyAddress("http://proxy.lan:8080");
    expect(joinHostPort(again, port.slice(0, 2))).toBe("http://proxy.lan:80");
  });

  test("join trims, and an empty address stores nothing", () => {
    expect(joinHostPort(" host ", " 80 ")).toBe("host:80");
    expect(joinHostPort("host ", "")).toBe("host");
    expect(joinHostPort("  ", "8080")).toBe("");
  });

  test("the port keeps five digits and must lie in 1..65535", () => {
    expect(cleanPort("8a0b8")).toBe("808");
    expect(cleanPort("123456")).toBe("12345");
    expect(["", "1", "65535"].every(isPortInRange)).toBe(true);
    expect(["0", "65536", "99999", "00000"].some(isPortInRange)).toBe(false);
  });
});

test.each([
  ["", true],
  [`hf_${"a".repeat(20)}`, true],
  [`  hf_${"A1".repeat(64)}  `, true],
  [`hf_${"a".repeat(19)}`, false],
  [`hf_${"a".repeat(129)}`, false],
  [`HF_${"a".repeat(30)}`, false],
  [`hf_${"a".repeat(29)}-`, false],
  [`hf_${"é".repeat(30)}`, false],
  ["   ", false],
])("token format of %j is %s", (token, ok) => {
  expect(isValidTokenFormat(token)).toBe(ok);
});

describe("mirrors", () => {
  test("a built-in address with a trailing slash counts as custom and joins the speed test", () => {
    expect(mirrorSelectValue("https://hf-mirror.com")).toBe("https://hf-mirror.com");
    expect(mirrorSelectValue("https://hf-mirror.com/")).toBe("__custom__");
    expect(speedTestTargets("https://huggingface.co").map((e) => e.label)).toEqual(["Official (huggingface.co)", "hf-mirror.com"]);
    expect(speedTestTargets("https://hf-mirror.com/").at(-1)).toEqual({ value: "https://hf-mirror.com/", label: "Custom" });
  });

  test.each([
    ["https://mirror.example", null],
    ["http://127.0.0.1:8080", null],
    ["https://mirror.example/hf/", null],
    ["", "format"],
    ["mirror.example", "format"],
    ["https://", "format"],
    ["https:///path", "format"],
    ["https://mirror example", "format"],
    [" https://mirror.example", "format"],
    ["https://u:p@mirror.example", "format"],
    ["https://mirror.example/?x=1", "format"],
    ["https://mirror.example/#top", "format"],
    ["ftp://mirror.example", "scheme"],
  ])("custom mirror %j: %s", (text, problem) => {
    expect(checkMirrorAddress(text)).toBe(problem);
  });

  test("the fastest latency ignores failures and counts 0", () => {
    const r = (latency: number | null) => ({ url: "u", label: "l", latency });
    expect(fastestLatency([r(null), r(null)])).toBeNull();
    expect(fastestLatency([r(40), r(null), r(12), r(12)])).toBe(12);
    expect(fastestLatency([r(5), r(0)])).toBe(0);
  });
});

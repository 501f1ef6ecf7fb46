import { describe, expect, test } from "vitest";
import type { ProxyField } from "../stores/settingsStore";
// The same table drives the console's test: each verdict is the native side's.
import cases from "../../../tests/contract/proxy_settings.json";
import { isAcceptedProxySetting, normalizedProxyAddress } from "./proxyAddress";

describe("proxy settings the native side takes", () => {
  test.each(cases)("$field $value: $case", ({ field, value, accepted }) => {
    expect(isAcceptedProxySetting(value, field as ProxyField)).toBe(accepted);
  });

  test("an empty text unsets the proxy, white space alone is no address", () => {
    expect(isAcceptedProxySetting("", "proxyHttp")).toBe(true);
    expect(isAcceptedProxySetting(" \u3000", "proxySocks")).toBe(false);
  });

  test("only the native side's white space is trimmed, and a scheme of the address's own is kept", () => {
    expect(normalizedProxyAddress("\ufeffh:1", "proxyHttp")).toBe("http://\ufeffh:1");
    expect(normalizedProxyAddress("\u0085socks5h://h ", "proxyHttp")).toBe("socks5h://h");
    expect(normalizedProxyAddress("HTTPS://h", "proxyHttps")).toBe("HTTPS://h");
    expect(normalizedProxyAddress("socks4://h", "proxySocks")).toBe("socks4://h");
    expect(normalizedProxyAddress("http:\\\\h", "proxySocks")).toBe("http:\\\\h");
    expect(normalizedProxyAddress("http:/h", "proxySocks")).toBe("socks5://http:/h");
  });
});

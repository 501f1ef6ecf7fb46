import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { vi } from "vitest";
vi.mock("../lib/bridge", () => import("../test/fakeBridge"));
// Rendering whole screens is slow on a loaded machine; these are not timing tests.
vi.setConfig({ testTimeout: 30000 });
import { fake, reject } from "../test/fakeBridge";
import i18n from "../i18n";
import { defaultSettings, resetSettingsChanges, useSettingsStore } from "../stores/settingsStore";
import { useConfiguredHub } from "../stores/configuredHub";
import { useToastStore } from "../stores/toastStore";
import { SettingsPage } from "./SettingsPage";
import { builtInMirrors } from "./settingsLogic";

const GOOD = `hf_${"a".repeat(24)}`;
const OTHER = `hf_${"b".repeat(24)}`;

const sent = () => fake.callsOf("set_setting").map((c) => [c.args.key, c.args.value]);
const toastTexts = () => useToastStore.getState().toasts.map((t) => t.description);
const byId = (id: string) => screen.getByTestId(id) as HTMLInputElement;
const type = (id: string, value: string) => fireEvent.change(byId(id), { target: { value } });
const flush = () => act(async () => {});

async function show() {
  render(<SettingsPage />);
  await flush();
}

beforeEach(async () => {
  fake.reset();
  localStorage.clear();
  resetSettingsChanges();
  useSettingsStore.setState({ ...defaultSettings, language: "en-US" });
  useToastStore.setState({ toasts: [] });
  await i18n.changeLanguage("en-US");
});

it("offers the hub's base address as the first built-in source", () => {
  expect(builtInMirrors[0].value).toBe(defaultSettings.mirrorUrl);
});

describe("the token", () => {
  it("verified with Enter is stored first, so field, store and account panel agree", async () => {
    useSettingsStore.setState({ hfToken: OTHER, hfAccountUsername: "old", hfAccountEmail: "old@x" });
    fake.answer("validate_hf_token", { valid: true, username: "alice", email: "a@x", error: null, scopes: [] });
    await show();
    expect(screen.getByTestId("account-panel").textContent).toBe("old · old@x");
    type("token-input", ` ${GOOD} `);
    // Typing clears the shown check: no account is shown for a token nobody checked.
    expect(screen.queryByTestId("account-panel")).toBeNull();
    expect(byId("token-badge").textContent).toBe("Set");
    fireEvent.submit(byId("token-input").closest("form")!);
    await flush();
    expect(fake.callsOf("validate_hf_token").map((c) => c.args)).toEqual([{ token: GOOD }]);
    const s = useSettingsStore.getState();
    expect([s.hfToken, s.hfAccountUsername, s.hfAccountEmail]).toEqual([GOOD, "alice", "a@x"]);
    expect(byId("token-input").value).toBe(GOOD);
    expect(screen.getByTestId("account-panel").textContent).toBe("alice · a@x");
    expect(toastTexts()).toContain("Verified · \u2068alice\u2069");
    // The old account was dropped before the check, on the native side too.
    expect(sent().slice(0, 4)).toEqual([
      ["hfToken", GOOD],
      ["hfAccountUsername", ""],
      ["hfAccountEmail", ""],
      ["hfAccountVerifiedAt", ""],
    ]);
  });

  it("of the wrong form warns, is never stored or sent, and a submission only toasts", async () => {
    useSettingsStore.setState({ hfToken: GOOD });
    await show();
    type("token-input", "hf_short");
    expect(screen.getByTestId("token-format-warning")).toBeTruthy();
    fireEvent.blur(byId("token-input"));
    fireEvent.submit(byId("token-input").closest("form")!);
    await flush();
    expect(useSettingsStore.getState().hfToken).toBe(GOOD);
    expect(sent()).toEqual([]);
    expect(fake.callsOf("validate_hf_token")).toEqual([]);
    expect(toastTexts()).toEqual(["Format may be invalid; should start with hf_ and be at least 20 characters"]);
  });

  it("maps failed checks to their toasts; a rejected check counts as invalid", async () => {
    await show();
    type("token-input", GOOD);
    for (const [answer, text] of [
      [{ valid: false, username: null, email: null, error: "invalid_token", scopes: [] }, "Invalid token"],
      [{ valid: false, username: null, email: null, error: "connect_failed", scopes: [] }, "Network connection failed, check proxy"],
      [{ valid: false, username: null, email: null, error: "proxy_auth_failed", scopes: [] }, "The proxy refused the user name and password"],
      [{ valid: false, username: null, email: null, error: "http_500", scopes: [] }, "Validation failed, check network and retry"],
      [reject("Command validate_hf_token ended without an answer"), "Validation failed, check network and retry"],
    ] as const) {
      useToastStore.setState({ toasts: [] });
      fake.answer("validate_hf_token", answer);
      fireEvent.submit(byId("token-input").closest("form")!);
      await flush();
      expect(toastTexts()).toEqual([text]);
      expect(byId("token-badge").textContent).toBe("Invalid token");
    }
    expect(useSettingsStore.getState().hfAccountUsername).toBeNull();
  });

  it("left empty signs out; left unchanged sends nothing", async () => {
    useSettingsStore.setState({ hfToken: GOOD, hfAccountUsername: "alice" });
    await show();
    type("token-input", ` ${GOOD}`);
    fireEvent.blur(byId("token-input"));
    expect(sent()).toEqual([]);
    type("token-input", "  ");
    expect((screen.getByTestId("token-verify") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.blur(byId("token-input"));
    expect(sent()[0]).toEqual(["hfToken", ""]);
    expect(useSettingsStore.getState().hfAccountUsername).toBeNull();
    expect(byId("token-badge").textContent).toBe("Not set");
  });
});

describe("proxy rows", () => {
  beforeEach(() => useSettingsStore.setState({ proxyEnabled: true }));

  it("keep a stored scheme when the port is edited, and never store a port out of range", async () => {
    useSettingsStore.setState({ proxyHttp: "http://proxy.lan" });
    await show();
    expect([byId("proxy-http-address").value, byId("proxy-http-port").value]).toEqual(["http://proxy.lan", ""]);
    type("proxy-http-port", "3a1b28");
    expect(useSettingsStore.getState().proxyHttp).toBe("http://proxy.lan:3128");
    type("proxy-http-port", "700000");
    expect(byId("proxy-http-port").value).toBe("70000");
    expect(screen.getByTestId("proxy-http-error").textContent).toBe("Port: 1–65535");
    // The label and its range joined as the language joins them.
    for (const [lng, shown] of [
      ["fr-FR", "Port\u202f: 1–65535"],
      ["ja-JP", "ポート：1–65535"],
      ["de-DE", "Port: 1–65535"],
    ]) {
      await act(() => i18n.changeLanguage(lng));
      expect(screen.getByTestId("proxy-http-error").textContent, lng).toBe(shown);
    }
    await act(() => i18n.changeLanguage("en-US"));
    expect(useSettingsStore.getState().proxyHttp).toBe("http://proxy.lan:3128");
    type("proxy-http-port", "0");
    expect(useSettingsStore.getState().proxyHttp).toBe("http://proxy.lan:3128");
    type("proxy-http-port", "8080");
    expect(screen.queryByTestId("proxy-http-error")).toBeNull();
    expect(sent().filter(([k]) => k === "proxyHttp")).toEqual([
      ["proxyHttp", "http://proxy.lan:3128"],
      ["proxyHttp", "http://proxy.lan:8080"],
    ]);
  });

  it("store the trimmed join; no address stores nothing and drops the port", async () => {
    await show();
    type("proxy-socks-address", " 127.0.0.1 ");
    type("proxy-socks-port", "1080");
    expect(useSettingsStore.getState().proxySocks).toBe("127.0.0.1:1080");
    type("proxy-socks-address", "");
    expect(useSettingsStore.getState().proxySocks).toBe("");
    expect(byId("proxy-socks-port").value).toBe("");
    type("proxy-socks-port", "99");
    expect(byId("proxy-socks-port").value).toBe("");
    expect(useSettingsStore.getState().proxySocks).toBe("");
  });

  it("send an address only once the native side would take it, and show what is wrong under the field", async () => {
    useSettingsStore.setState({ proxyHttp: "127.0.0.1:3128" });
    await show();
    type("proxy-http-port", "");
    // Typed letter by letter: the texts on the way go out while the native side takes them
    // ("http:" is a host named so); a scheme and no host, a scheme it does not know, or a "\"
    // before an "@" (its URL library would take the host after it) go nowhere.
    for (const [typed, taken] of [
      ["http:", true],
      ["http://", false],
      ["ftp://host", false],
      ["http://127.0.0.4:1\\@127.0.0.3", false],
    ] as const) {
      type("proxy-http-address", typed);
      expect(screen.queryByTestId("proxy-http-error")?.textContent, typed).toBe(taken ? undefined : "Address cannot be read; not saved");
      expect(byId("proxy-http-address").getAttribute("aria-invalid"), typed).toBe(String(!taken));
    }
    expect(useSettingsStore.getState().proxyHttp).toBe("http:");
    type("proxy-http-address", "HTTP://host");
    expect(screen.queryByTestId("proxy-http-error")).toBeNull();
    await flush();
    expect(sent().map(([, v]) => v)).toEqual(["127.0.0.1", "http:", "HTTP://host"]);
    expect(toastTexts()).toEqual([]);

    // The native side's refusal shows by the field too, and the address it kept comes back.
    fake.answer("set_setting", reject("验证错误: Invalid HTTP proxy URL: the port is not a number from 1 to 65535"));
    type("proxy-http-address", "http://hostx");
    await flush();
    expect(screen.getByTestId("proxy-http-error").textContent).toBe(
      "Invalid request: \u2068Invalid HTTP proxy URL: the port is not a number from 1 to 65535\u2069",
    );
    expect(byId("proxy-http-address").value).toBe("http://hostx");
    expect(useSettingsStore.getState().proxyHttp).toBe("HTTP://host");
    expect(toastTexts()).toEqual([]);
  });

  it("switching on sends the bypass list the page shows", async () => {
    useSettingsStore.setState({ proxyEnabled: false });
    await show();
    fireEvent.click(screen.getByTestId("proxy-switch"));
    expect(sent()).toEqual([
      ["proxyEnabled", "true"],
      ["proxyNoProxy", defaultSettings.proxyNoProxy],
    ]);
  });
});

describe("the custom mirror", () => {
  it("stores only a usable address and says what is wrong with the rest", async () => {
    useSettingsStore.setState({ mirrorUrl: "https://mirror.example" });
    await show();
    expect(byId("mirror-custom").value).toBe("https://mirror.example");
    for (const bad of ["mirror.example", "https://mirror example", "ftp://mirror.example", ""]) {
      type("mirror-custom", bad);
      expect(screen.getByTestId("mirror-error")).toBeTruthy();
    }
    // The hint and the expected form are joined by the table's own colon.
    expect(screen.getByTestId("mirror-error").textContent).toBe("\u2068Enter custom mirror URL\u2069: http(s)://host[:port]");
    await act(() => i18n.changeLanguage("fr-FR"));
    expect(screen.getByTestId("mirror-error").textContent).toBe("\u2068Saisissez l’URL d’un miroir personnalisé\u2069\u202f: http(s)://host[:port]");
    await act(() => i18n.changeLanguage("en-US"));
    expect(sent()).toEqual([]);
    type("mirror-custom", "http://127.0.0.1:8080");
    expect(screen.queryByTestId("mirror-error")).toBeNull();
    expect(useSettingsStore.getState().mirrorUrl).toBe("http://127.0.0.1:8080");
    // A built-in address typed exactly selects that entry and hides the field.
    type("mirror-custom", "https://hf-mirror.com");
    expect(useSettingsStore.getState().mirrorUrl).toBe("https://hf-mirror.com");
    expect(screen.queryByTestId("mirror-custom")).toBeNull();
  });

  it("is probed with the built-in sources; results keep their order and the fastest is marked", async () => {
    useSettingsStore.setState({ mirrorUrl: "https://hf-mirror.com/" });
    fake.answer("test_mirror_speed", ({ mirrorUrl }: Record<string, unknown>) =>
      mirrorUrl === "https://huggingface.co" ? reject("Connection failed: refused") : mirrorUrl === "https://hf-mirror.com" ? 40 : 12,
    );
    await show();
    fireEvent.click(screen.getByTestId("speed-test"));
    await flush();
    expect(useSettingsStore.getState().mirrorLatencies).toEqual([
      { url: "https://huggingface.co", label: "Official (huggingface.co)", latency: null, error: "Connection failed: refused" },
      { url: "https://hf-mirror.com", label: "hf-mirror.com", latency: 40 },
      { url: "https://hf-mirror.com/", label: "Custom", latency: 12 },
    ]);
    const items = screen.getAllByTestId("latency");
    // Each source's name is isolated inside the table's "label: value" text.
    expect(items.map((i) => [i.textContent!.replace(/^\u2068/, "").replace(/\u2069(?=:)/, ""), i.dataset.fastest])).toEqual([
      ["Official (huggingface.co): failed", "false"],
      ["hf-mirror.com: 40ms", "false"],
      ["Custom: 12ms", "true"],
    ]);
  });
});

describe("the hub in use", () => {
  it("names the configured hub's host in the official entry and its probe result", async () => {
    useConfiguredHub.setState({ url: "http://127.0.0.1:5000" });
    try {
      fake.answer("test_mirror_speed", 7);
      await show();
      fireEvent.click(screen.getByTestId("speed-test"));
      await flush();
      // The name as one isolate in the "label: value" text, the host isolated inside it.
      expect(screen.getAllByTestId("latency")[0].textContent).toBe("\u2068Official (\u2066127.0.0.1:5000\u2069)\u2069: 7ms");
      expect(screen.getByTestId("mirror-select").textContent).toBe("Official (\u2066127.0.0.1:5000\u2069)");
    } finally {
      useConfiguredHub.setState({ url: "https://huggingface.co" });
    }
  });
});

describe("the download folder", () => {
  it("asks for a writable folder and stores a chosen one; a refusal or cancel stores nothing", async () => {
    await show();
    fake.answer("dialog.open", reject("The folder cannot be written: /proc"));
    fireEvent.click(screen.getByTestId("choose-dir"));
    await flush();
    expect(fake.callsOf("dialog.open")[0].args).toEqual({ directory: true, multiple: false, title: "Select Download Directory", writable: true });
    expect(toastTexts()).toEqual(["Failed to select directory: The folder \u2068/proc\u2069 cannot be written to"]);
    // A reason the page has no words for is still shown, as the shell wrote it.
    fake.answer("dialog.open", reject("Operation dialog.open is not allowed"));
    fireEvent.click(screen.getByTestId("choose-dir"));
    await flush();
    expect(toastTexts()).toContain("Failed to select directory: \u2068Operation dialog.open is not allowed\u2069");
    fake.answer("dialog.open", null);
    fireEvent.click(screen.getByTestId("choose-dir"));
    await flush();
    expect(useSettingsStore.getState().downloadDir).toBe("");
    fake.answer("dialog.open", "/home/u/models");
    fireEvent.click(screen.getByTestId("choose-dir"));
    await flush();
    expect(sent()).toEqual([["downloadDir", "/home/u/models"]]);
    expect(byId("download-dir").value).toBe("/home/u/models");
    expect(toastTexts()[0]).toBe("Download directory updated");
  });
});

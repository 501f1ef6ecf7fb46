import { beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../lib/bridge", () => import("../test/fakeBridge"));
import { fake, reject } from "../test/fakeBridge";

// The store reads web storage when its module loads: each test loads it afresh.
async function load(saved?: unknown) {
  vi.resetModules();
  localStorage.clear();
  if (saved !== undefined) localStorage.setItem("kelvorn-settings", typeof saved === "string" ? saved : JSON.stringify(saved));
  const mod = await import("./settingsStore");
  return mod;
}
const savedObject = () => JSON.parse(localStorage.getItem("kelvorn-settings") ?? "{}");
const sets = () => fake.callsOf("set_setting").map((c) => [c.args.key, c.args.value]);

beforeEach(() => fake.reset());

describe("settingsStore", () => {
  it("starts from the defaults with unusable storage, and a saved field replaces only its default", async () => {
    for (const bad of ["not json", "[1,2]", "null", ""]) {
      const { useSettingsStore, defaultSettings } = await load(bad);
      expect(useSettingsStore.getState()).toMatchObject(defaultSettings);
    }
    const { useSettingsStore } = await load({ mirrorUrl: "https://hf-mirror.com", hfAccountUsername: null });
    expect(useSettingsStore.getState()).toMatchObject({
      mirrorUrl: "https://hf-mirror.com",
      hfAccountUsername: null,
      language: "system",
      maxRetries: 5,
      proxyNoProxy: "localhost, 127.0.0.1, *.hf-mirror.com",
      downloadDir: "",
    });
    expect(fake.calls).toEqual([]);
  });

  it("setters save only the changed fields and mirror them as texts, the token never to storage", async () => {
    const { useSettingsStore } = await load();
    const s = useSettingsStore.getState();
    s.setLanguage("en-US");
    s.setProxyEnabled(true);
    s.setHfAccountVerifiedAt(1700000000);
    s.setDownloadDir("/models");
    s.setHfToken("hf_abcdefghijklmnopqrstuvwxyz");
    expect(savedObject()).toEqual({ language: "en-US", proxyEnabled: true, hfAccountVerifiedAt: 1700000000, downloadDir: "/models" });
    expect(sets()).toEqual([
      ["proxyEnabled", "true"],
      ["hfAccountVerifiedAt", "1700000000"],
      ["downloadDir", "/models"],
      ["hfToken", "hf_abcdefghijklmnopqrstuvwxyz"],
    ]);
  });

  it("a change the native side cannot store is told to the listener, the page's value kept", async () => {
    const { useSettingsStore, onSettingSaveFailure } = await load();
    const failures: unknown[] = [];
    const stop = onSettingSaveFailure((e) => failures.push(e));
    fake.answer("set_setting", reject("IO错误: Failed to save settings: No space left on device"));
    useSettingsStore.getState().setDownloadDir("/full");
    await vi.waitFor(() => expect(failures).toEqual(["IO错误: Failed to save settings: No space left on device"]));
    expect(useSettingsStore.getState().downloadDir).toBe("/full");
    stop();
    useSettingsStore.getState().setDownloadDir("/full2");
    await new Promise((r) => setTimeout(r, 0));
    expect(failures).toHaveLength(1);
  });

  it("an empty token signs out: four set_setting calls and null account fields", async () => {
    const { useSettingsStore } = await load({ hfAccountUsername: "ann", hfAccountEmail: "a@b.c", hfAccountVerifiedAt: 5 });
    useSettingsStore.getState().setHfToken("");
    expect(sets()).toEqual([
      ["hfToken", ""],
      ["hfAccountUsername", ""],
      ["hfAccountEmail", ""],
      ["hfAccountVerifiedAt", ""],
    ]);
    expect(savedObject()).toEqual({ hfAccountUsername: null, hfAccountEmail: null, hfAccountVerifiedAt: null });
    expect(useSettingsStore.getState()).toMatchObject({ hfToken: "", hfAccountUsername: null, hfAccountEmail: null, hfAccountVerifiedAt: null });
  });

  it("at start, fields web storage lacks take the native side's stored values; nothing is sent back", async () => {
    const { useSettingsStore, syncSettingsWithNative } = await load({ mirrorUrl: "https://hf-mirror.com" });
    const native: Record<string, string | null> = {
      downloadDir: "/srv/models",
      proxyEnabled: "true",
      proxyHttp: "127.0.0.1:3128",
      hfToken: "hf_native",
      hfAccountVerifiedAt: "1700000000",
      mirrorUrl: "https://elsewhere.example",
      proxySocks: "",
    };
    fake.answer("get_setting", (a: Record<string, unknown>) => native[a.key as string] ?? null);
    await syncSettingsWithNative();
    expect(fake.callsOf("get_setting").map((c) => c.args.key)).not.toContain("mirrorUrl");
    expect(useSettingsStore.getState()).toMatchObject({
      mirrorUrl: "https://hf-mirror.com",
      downloadDir: "/srv/models",
      proxyEnabled: true,
      proxyHttp: "127.0.0.1:3128",
      hfToken: "hf_native",
      hfAccountVerifiedAt: 1700000000,
      proxySocks: "",
      hfAccountUsername: null,
    });
    expect(fake.callsOf("set_setting")).toEqual([]);
    expect(savedObject()).toEqual({ mirrorUrl: "https://hf-mirror.com" });
  });

  it("a native answer arriving after the user changed the field does not undo the change", async () => {
    const { useSettingsStore, syncSettingsWithNative } = await load();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    fake.answer("get_setting", async () => (await gate, "/old"));
    const done = syncSettingsWithNative();
    useSettingsStore.getState().setDownloadDir("/new");
    release();
    await done;
    expect(useSettingsStore.getState().downloadDir).toBe("/new");
  });

  it("a token left in web storage goes to the native side once and leaves storage", async () => {
    const { useSettingsStore, syncSettingsWithNative } = await load({ hfToken: "hf_old", language: "de-DE" });
    await syncSettingsWithNative();
    expect(useSettingsStore.getState().hfToken).toBe("hf_old");
    expect(sets()).toEqual([["hfToken", "hf_old"]]);
    expect(fake.callsOf("get_setting").map((c) => c.args.key)).not.toContain("hfToken");
    expect(savedObject()).toEqual({ language: "de-DE" });
  });
});

describe("uiStore recent repositories", () => {
  it("keeps the ten most recent without repeats and survives a reload; clearing too", async () => {
    vi.resetModules();
    localStorage.clear();
    let { useUiStore } = await import("./uiStore");
    for (const id of "abcdefghijk") useUiStore.getState().addRecentRepo(id);
    expect(useUiStore.getState().recentRepos).toEqual([..."kjihgfedcb"]);
    useUiStore.getState().addRecentRepo("c");
    expect(useUiStore.getState().recentRepos).toEqual([..."ckjihgfedb"]);
    vi.resetModules();
    ({ useUiStore } = await import("./uiStore"));
    expect(useUiStore.getState().recentRepos).toEqual([..."ckjihgfedb"]);
    useUiStore.getState().clearRecentRepos();
    vi.resetModules();
    ({ useUiStore } = await import("./uiStore"));
    expect(useUiStore.getState().recentRepos).toEqual([]);
  });
});

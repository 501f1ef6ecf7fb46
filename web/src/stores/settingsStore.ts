// The settings, kept in local storage and, for those it keeps, in the native settings file.
import { create } from "zustand";
import { getSetting, setSetting } from "../lib/api";
import { HUB_BASE_URL } from "../lib/hub";
import { readObject, writeJson } from "../storage/localJson";
import { SETTINGS_KEY } from "../storage/savedSettings";

export const DEFAULT_NO_PROXY = "localhost, 127.0.0.1, *.hf-mirror.com";

export interface MirrorLatency {
  url: string;
  label: string;
  latency: number | null;
  error?: string;
}

export interface SettingsValues {
  theme: string;
  language: string;
  downloadDir: string;
  maxConcurrentDownloads: number;
  maxRetries: number;
  mirrorUrl: string;
  hfToken: string;
  hfAccountUsername: string | null;
  hfAccountEmail: string | null;
  hfAccountVerifiedAt: number | null;
  mirrorLatencies: MirrorLatency[];
  proxyEnabled: boolean;
  proxyHttp: string;
  proxyHttps: string;
  proxySocks: string;
  proxyNoProxy: string;
}

export interface SettingsActions {
  setTheme(v: string): void;
  setLanguage(v: string): void;
  setDownloadDir(v: string): void;
  setMaxConcurrentDownloads(v: number): void;
  setMaxRetries(v: number): void;
  setMirrorUrl(v: string): void;
  setHfToken(v: string): void;
  setHfAccountUsername(v: string | null): void;
  setHfAccountEmail(v: string | null): void;
  setHfAccountVerifiedAt(v: number | null): void;
  setMirrorLatencies(v: MirrorLatency[]): void;
  setProxyEnabled(v: boolean): void;
  /** A proxy address: the native side's refusal comes back to the caller, to show by the field. */
  setProxyHttp(v: string): Promise<void>;
  setProxyHttps(v: string): Promise<void>;
  setProxySocks(v: string): Promise<void>;
  /** Shows a proxy address again that the native side kept, after it refused the new one. */
  restoreProxy(field: ProxyField, v: string): void;
  setProxyNoProxy(v: string): void;
}

export type ProxyField = "proxyHttp" | "proxyHttps" | "proxySocks";

export type SettingsState = SettingsValues & SettingsActions;

export const defaultSettings: SettingsValues = {
  theme: "system",
  language: "system",
  downloadDir: "",
  maxConcurrentDownloads: 4,
  maxRetries: 5,
  mirrorUrl: HUB_BASE_URL,
  hfToken: "",
  hfAccountUsername: null,
  hfAccountEmail: null,
  hfAccountVerifiedAt: null,
  mirrorLatencies: [],
  proxyEnabled: false,
  proxyHttp: "",
  proxyHttps: "",
  proxySocks: "",
  proxyNoProxy: DEFAULT_NO_PROXY,
};

type Field = keyof SettingsValues;

// Fields the native settings file also keeps, with how `set_setting` texts map back to values.
const nativeFields: Partial<Record<Field, (text: string) => SettingsValues[Field] | undefined>> = {
  downloadDir: (t) => t,
  mirrorUrl: (t) => t,
  hfToken: (t) => t,
  hfAccountUsername: (t) => t,
  hfAccountEmail: (t) => t,
  hfAccountVerifiedAt: (t) => (/^\d+$/.test(t) ? Number(t) : undefined),
  proxyEnabled: (t) => (t === "true" ? true : t === "false" ? false : undefined),
  proxyHttp: (t) => t,
  proxyHttps: (t) => t,
  proxySocks: (t) => t,
  proxyNoProxy: (t) => t,
};

function toNativeText(field: Field, value: unknown): string {
  if (value === null || value === undefined) return "";
  if (field === "proxyEnabled") return value ? "true" : "false";
  return String(value);
}

// Told of a change the native side could not store (a full disk, say); the app shows it. A
// listener, not an import of the toasts: the settings stay free of what shows texts.
type SaveFailureListener = (e: unknown) => void;
let saveFailureListener: SaveFailureListener = () => {};

export function onSettingSaveFailure(listener: SaveFailureListener): () => void {
  saveFailureListener = listener;
  return () => {
    if (saveFailureListener === listener) saveFailureListener = () => {};
  };
}

function sendSetting(key: Field, value: unknown) {
  // Mirrored without waiting: a failure leaves the page's value as set, and is shown.
  setSetting(key, toNativeText(key, value)).catch((e: unknown) => saveFailureListener(e));
}

function persist(patch: Partial<SettingsValues>) {
  const saved = readObject(SETTINGS_KEY);
  Object.assign(saved, patch);
  delete saved.hfToken;
  writeJson(SETTINGS_KEY, saved);
}

// Fields a setter has changed since the page started: a late native answer must not undo them.
const changedSinceStart = new Set<Field>();

function initialValues(saved: Record<string, unknown>): SettingsValues {
  const values = { ...defaultSettings } as Record<string, unknown>;
  for (const key of Object.keys(defaultSettings)) if (key in saved) values[key] = saved[key];
  return values as unknown as SettingsValues;
}

const saved = readObject(SETTINGS_KEY);

export const useSettingsStore = create<SettingsState>()((set) => {
  const setter =
    <F extends Field>(field: F, native: boolean) =>
    (value: SettingsValues[F]) => {
      changedSinceStart.add(field);
      set({ [field]: value } as unknown as Partial<SettingsState>);
      persist({ [field]: value } as Partial<SettingsValues>);
      if (native) sendSetting(field, value);
    };

  const proxySetter = (field: ProxyField) => (value: string) => {
    changedSinceStart.add(field);
    set({ [field]: value } as Partial<SettingsState>);
    persist({ [field]: value });
    return setSetting(field, value).then(() => {});
  };

  return {
    ...initialValues(saved),
    setTheme: setter("theme", false),
    setLanguage: setter("language", false),
    setDownloadDir: setter("downloadDir", true),
    setMaxConcurrentDownloads: setter("maxConcurrentDownloads", false),
    setMaxRetries: setter("maxRetries", false),
    setMirrorUrl: setter("mirrorUrl", true),
    setHfToken: (value: string) => {
      changedSinceStart.add("hfToken");
      set({ hfToken: value });
      sendSetting("hfToken", value);
      if (value === "") {
        // Signing out: the account fields go too, here and on the native side.
        for (const f of ["hfAccountUsername", "hfAccountEmail", "hfAccountVerifiedAt"] as const) changedSinceStart.add(f);
        set({ hfAccountUsername: null, hfAccountEmail: null, hfAccountVerifiedAt: null });
        persist({ hfAccountUsername: null, hfAccountEmail: null, hfAccountVerifiedAt: null });
        sendSetting("hfAccountUsername", "");
        sendSetting("hfAccountEmail", "");
        sendSetting("hfAccountVerifiedAt", "");
      }
    },
    setHfAccountUsername: setter("hfAccountUsername", true),
    setHfAccountEmail: setter("hfAccountEmail", true),
    setHfAccountVerifiedAt: setter("hfAccountVerifiedAt", true),
    setMirrorLatencies: setter("mirrorLatencies", false),
    setProxyEnabled: setter("proxyEnabled", true),
    setProxyHttp: proxySetter("proxyHttp"),
    setProxyHttps: proxySetter("proxyHttps"),
    setProxySocks: proxySetter("proxySocks"),
    restoreProxy: (field: ProxyField, value: string) => {
      set({ [field]: value } as Partial<SettingsState>);
      persist({ [field]: value });
    },
    setProxyNoProxy: setter("proxyNoProxy", true),
  };
});

/**
 * Start-up exchange with the native settings. A token left in web storage by an older page is
 * handed to the native side and removed; every field that web storage does not hold (a new
 * profile, or one never changed here) takes the value the native settings file keeps, unless a
 * setter changed it in the meantime. Nothing is sent back.
 */
export function syncSettingsWithNative(stored: Record<string, unknown> = saved): Promise<void> {
  const jobs: Promise<void>[] = [];
  if (typeof stored.hfToken === "string") {
    const token = stored.hfToken;
    useSettingsStore.setState({ hfToken: token });
    sendSetting("hfToken", token);
    const rest = readObject(SETTINGS_KEY);
    delete rest.hfToken;
    writeJson(SETTINGS_KEY, rest);
  }
  for (const [field, parse] of Object.entries(nativeFields) as [Field, (t: string) => unknown][]) {
    if (field in stored) continue;
    jobs.push(
      getSetting(field).then(
        (answer) => {
          if (typeof answer !== "string" || answer === "" || changedSinceStart.has(field)) return;
          const value = parse(answer);
          if (value !== undefined) useSettingsStore.setState({ [field]: value } as Partial<SettingsState>);
        },
        () => {},
      ),
    );
  }
  return Promise.all(jobs).then(() => {});
}

/** For tests: forget which fields were changed since the start. */
export function resetSettingsChanges() {
  changedSinceStart.clear();
}

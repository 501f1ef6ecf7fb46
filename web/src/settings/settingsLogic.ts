// The Settings page's rules that need no screen: proxy address fields, port and token checks,
// the mirror choice and the speed-test results.

import { isolateLtr } from "../lib/bidi";
import { HUB_BASE_URL, HUB_HOST, PUBLIC_MIRROR_URL, hostOf } from "../lib/hub";
import type { MirrorLatency } from "../stores/settingsStore";

export interface MirrorEntry {
  value: string;
  label: string;
}

export const builtInMirrors: readonly MirrorEntry[] = [
  { value: HUB_BASE_URL, label: `Official (${HUB_HOST})` },
  { value: PUBLIC_MIRROR_URL, label: new URL(PUBLIC_MIRROR_URL).host },
];

export const CUSTOM_MIRROR = "__custom__";
/** The speed-test label of a mirror that is not built in (not translated). */
const CUSTOM_LABEL = "Custom";

type Translate = (key: string, values?: Record<string, unknown>) => string;

/**
 * A source's name on screen: the hub and the custom mirror by their translated names, a mirror by
 * its host. The hub's entry is the hub in use (`hub`, the configured one): its host is named.
 */
export function mirrorLabelText(url: string, label: string, t: Translate, hub: string = HUB_BASE_URL): string {
  if (url === HUB_BASE_URL) {
    const host = hostOf(hub);
    return t("settings.mirrorOfficial", { host: host === HUB_HOST ? host : isolateLtr(host) });
  }
  if (!isBuiltInMirror(url)) return t("settings.latencyCustom");
  return label;
}

export const isBuiltInMirror = (url: string) => builtInMirrors.some((m) => m.value === url);

/** The select's value: a built-in address as it stands, anything else is the custom entry. */
export const mirrorSelectValue = (mirrorUrl: string) => (isBuiltInMirror(mirrorUrl) ? mirrorUrl : CUSTOM_MIRROR);

/** Sources of one speed test: the built-in ones, then the stored custom mirror. */
export function speedTestTargets(mirrorUrl: string): MirrorEntry[] {
  const list = [...builtInMirrors];
  if (!isBuiltInMirror(mirrorUrl)) list.push({ value: mirrorUrl, label: CUSTOM_LABEL });
  return list;
}

/** The smallest latency among the entries that have one, or null when every probe failed. */
export function fastestLatency(results: readonly MirrorLatency[]): number | null {
  let best: number | null = null;
  for (const r of results) if (r.latency !== null && (best === null || r.latency < best)) best = r.latency;
  return best;
}

export type MirrorProblem = "format" | "scheme";

/** Whether a custom mirror text can serve as a base address: an http(s) origin, optionally with
 * a path, without spaces, credentials, query or fragment. Listing and downloads append their
 * own paths to it, so anything else would only fail later, far from the field. */
export function checkMirrorAddress(text: string): MirrorProblem | null {
  if (text === "" || /\s/.test(text)) return "format";
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return "format";
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return "scheme";
  if (!/^https?:\/\/[^/?#]/i.test(text) || url.hostname === "" || url.username || url.password) return "format";
  if (url.search || url.hash || text.includes("?") || text.includes("#")) return "format";
  return null;
}

/**
 * Splits a stored proxy text into the address field and the port field. A port is only what
 * follows the last colon of the host part when it is digits (or nothing), so a scheme
 * ("http://host"), credentials ("user:pw@host") and a bare IPv6 address stay in the address
 * field instead of being taken apart at their own colons.
 */
export function splitProxyAddress(text: string): [address: string, port: string] {
  const scheme = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//.exec(text)?.[0] ?? "";
  const rest = text.slice(scheme.length);
  const at = rest.lastIndexOf("@");
  const hostPart = rest.slice(at + 1);
  const colon = hostPart.lastIndexOf(":");
  if (colon < 0) return [text, ""];
  const port = hostPart.slice(colon + 1);
  const host = hostPart.slice(0, colon);
  if (!/^\d*$/.test(port)) return [text, ""];
  if (host.includes(":") && !(host.startsWith("[") && host.endsWith("]"))) return [text, ""];
  return [scheme + rest.slice(0, at + 1) + host, port];
}

/** Address and port back into one stored text; an empty address stores nothing. */
export function joinHostPort(address: string, port: string): string {
  const a = address.trim();
  if (a === "") return "";
  const p = port.trim();
  return p === "" ? a : `${a}:${p}`;
}

/** What the port field keeps of a typed text: its digits, at most five. */
export const cleanPort = (text: string) => text.replace(/[^0-9]/g, "").slice(0, 5);

/** An empty port (none) or a number from 1 to 65535. */
export const isPortInRange = (port: string) => port === "" || (/^\d+$/.test(port) && +port >= 1 && +port <= 65535);

/** A hub access token: "hf_" and 20 to 128 ASCII letters or digits; an empty text passes. */
export function isValidTokenFormat(text: string): boolean {
  if (text === "") return true;
  return /^hf_[A-Za-z0-9]{20,128}$/.test(text.trim());
}

export const TOKEN_PLACEHOLDER = `hf_${"x".repeat(30)}`;

// Turning what the user typed or pasted into a repository identifier, and reading the native
// side's listing failures.
import { rejectionJson, rejectionMessage } from "../lib/errors";
import { HUB_HOST, PUBLIC_MIRROR_HOST, hostOf, namesHub } from "../lib/hub";

// Hosts whose addresses may be pasted without their scheme ("huggingface.co/a/b").
const KNOWN_HOSTS = [HUB_HOST, `www.${HUB_HOST}`, "hf.co", PUBLIC_MIRROR_HOST, `www.${PUBLIC_MIRROR_HOST}`];

export interface RepoName {
  author: string;
  name: string;
}

/**
 * The repository named by a text: "author/name", a repository page's address, or the address of
 * a folder view inside it (further segments are ignored). A single word has the author
 * "unknown". A leading host is removed only when the text is an address (it has a scheme, or
 * begins with one of the hub's own hosts), so an owner holding a dot ("my.org/model") is kept.
 */
export function parseRepoInput(text: string): RepoName {
  let rest = text;
  const scheme = /^https?:\/\//i.exec(rest);
  if (scheme) {
    rest = rest.slice(scheme[0].length);
    rest = rest.replace(/^[^/]*(\/|$)/, "");
  } else {
    const first = /^([^/]+)\//.exec(rest);
    if (first && KNOWN_HOSTS.includes(first[1].toLowerCase())) rest = rest.slice(first[0].length);
  }
  if (scheme || rest !== text) rest = rest.replace(/[?#].*$/, "");
  const pieces = rest.split("/").filter((p) => p.length > 0);
  if (pieces.length >= 2) return { author: pieces[0], name: pieces[1] };
  return { author: "unknown", name: rest };
}

export function repoIdOf(text: string): string {
  const { author, name } = parseRepoInput(text);
  return `${author}/${name}`;
}

/** A rejection as text: a text unchanged, an object's text `message`, else its JSON form. */
export function rejectionText(reason: unknown): string {
  return rejectionMessage(reason) ?? rejectionJson(reason) ?? String(reason);
}

// The parts of an error text that name things (a quoted repository id, an address) are no
// evidence of what went wrong: "author/x" must not read as "auth", nor "x/model-404" as 404.
function withoutNames(text: string): string {
  return text
    .replace(/'[^']*'/g, "''")
    .replace(/"[^"]*"/g, '""')
    .replace(/[a-z][a-z0-9+.-]*:\/\/\S*/gi, "");
}

const AUTH_STATUS = /\b(?:http|status|code)\D{0,3}(401|403)\b|\b(401|403)\s+(?:unauthori[sz]ed|forbidden)\b/i;
const AUTH_WORDS = /\b(?:unauthori[sz]ed|forbidden|authentication|authori[sz]ation)\b/i;

/** Whether a failure says the token is missing, wrong or lacks permission. */
export function isAuthError(reason: unknown): boolean {
  const text = withoutNames(rejectionText(reason));
  return AUTH_STATUS.test(text) || AUTH_WORDS.test(text);
}

export type ListingErrorKind = "privateRepo" | "rateLimit" | "notFound" | "network" | "other";

const RATE_LIMITED_PREFIX = "请求被限速";
const NOT_FOUND_PREFIX = "仓库未找到";

/** What a listing failure's text says, for the message under the field. */
export function listingErrorKind(errorText: string): ListingErrorKind {
  const text = withoutNames(errorText);
  const status = (codes: string) => new RegExp(`\\b(?:http|status|code)\\D{0,3}(?:${codes})\\b`, "i").test(text);
  if (status("401|403")) return "privateRepo";
  if (status("429") || text.startsWith(RATE_LIMITED_PREFIX) || /\brate[ -]?limit/i.test(text) || /\btoo many requests\b/i.test(text)) return "rateLimit";
  if (status("404") || text.startsWith(NOT_FOUND_PREFIX) || /\bnot found\b/i.test(text)) return "notFound";
  if (/timed? ?out|\bconnect/i.test(text)) return "network";
  return "other";
}

export const listingErrorKeys = {
  privateRepo: "repoInput.errorPrivateRepo",
  rateLimit: "repoInput.errorRateLimit",
  notFound: "repoInput.errorNotFound",
  network: "repoInput.errorNetwork",
} as const;

export interface SourceChoice {
  /** The source asked; null is the hub in use (the native side's own base address). */
  primarySource: string | null;
  /** The host the listing goes to, as the source line names it. */
  host: string;
  /** Whether the source is the public mirror (its label names that host). */
  isPublicMirror: boolean;
}

/**
 * Where the listing goes. A stored source naming the hub in use goes as none, so that the native
 * side's hub serves the listing as it serves the downloads, and it is asked only once: a second
 * ask "at the hub" would go to the same host, or, had it gone to the public one, would have sent
 * the configured hub's token elsewhere and shown another repository than the one downloaded.
 */
export function chooseSources(mirrorUrl: string, proxyEnabled: boolean, hub: string): SourceChoice {
  // Behind a proxy only the hub in use is asked.
  const primarySource = !proxyEnabled && mirrorUrl !== "" && !namesHub(mirrorUrl, hub) ? mirrorUrl : null;
  return { primarySource, host: hostOf(primarySource ?? hub), isPublicMirror: primarySource?.includes(PUBLIC_MIRROR_HOST) ?? false };
}

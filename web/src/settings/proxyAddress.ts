// Whether the native side takes a proxy setting: the page refuses, before it is sent, an address
// that the native side would refuse when it is saved. The steps are the native side's own: its
// trim, its default scheme put in front, and its URL library's reading of the address (the
// library's, not a browser's: "HTTP://h" then reads as a host "HTTP" with a path, and is refused).

import type { ProxyField } from "../stores/settingsStore";

// The white space the native side trims off a stored address (Unicode's White_Space; JavaScript's
// trim also takes U+FEFF, and not U+0085).
const WHITE_SPACE = "[\\t-\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]";
const TRIMMED = new RegExp(`^${WHITE_SPACE}+|${WHITE_SPACE}+$`, "g");

// The only schemes kept as written (exactly, lower case); any other text gets the field's own.
const KEPT_SCHEMES = ["http://", "https://", "socks5://", "socks5h://"];

// Longest address the URL library reads, in bytes.
const MAX_INPUT_BYTES = 8_000_000;
// What the URL library refuses in a host name.
const HOST_REFUSED = /[ \r\n\t/:#?!@{}[\]\\$'"^`*<>=;,+&()]/;

/** The address the native side reads for a setting: trimmed, with the field's scheme put in
 * front unless it begins with one it keeps. */
export function normalizedProxyAddress(text: string, field: ProxyField): string {
  const trimmed = text.replace(TRIMMED, "");
  if (KEPT_SCHEMES.some((s) => trimmed.startsWith(s))) return trimmed;
  return `${field === "proxySocks" ? "socks5" : "http"}://${trimmed}`;
}

/** Whether the native side takes `text` as the setting `field`; an empty text unsets it. */
export function isAcceptedProxySetting(text: string, field: ProxyField): boolean {
  return text === "" || isReadableAddress(normalizedProxyAddress(text, field));
}

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

function isReadableAddress(url: string): boolean {
  if (utf8Length(url) > MAX_INPUT_BYTES) return false;
  // Controls and spaces anywhere (the other white space is taken like any character).
  if ([...url].some((c) => c <= " " || c === "\x7f")) return false;
  const schemeEnd = url.indexOf("://") + 1;
  // One to three slashes may follow the scheme; with four, none of the text is an address.
  const slashes = /^\/{1,4}/.exec(url.slice(schemeEnd))![0].length;
  if (slashes > 3) return false;
  // The "@" escapes count the authority from the second slash on, the reading from the last.
  const escaped = url.slice(0, schemeEnd + 2) + escapeInnerAt(url.slice(schemeEnd + 2));
  const rest = escaped.slice(schemeEnd + slashes);
  const authorityEnd = rest.search(/[/?#]/);
  const authority = authorityEnd < 0 ? rest : rest.slice(0, authorityEnd);
  const after = authorityEnd < 0 ? "" : rest.slice(authorityEnd);
  return isPlainEnd(after) && isReadableAuthority(authority);
}

// A user name or password may hold "@": all but the last one before the host, up to the first
// "/", "\", "?" or "#", are written %40, so that the library (which ends the user part at the
// first "@") reads the host after the last one.
function escapeInnerAt(authorityOn: string): string {
  const end = authorityOn.search(/[/\\?#]/);
  const authority = end < 0 ? authorityOn : authorityOn.slice(0, end);
  const last = authority.lastIndexOf("@");
  if (last < 0) return authorityOn;
  const inner = authority.slice(0, last).replaceAll("@", "%40");
  return inner + authority.slice(last) + (end < 0 ? "" : authorityOn.slice(end));
}

// Nothing after the host and port but a path of "/" (once its dot segments are gone) and an
// empty fragment; a query, even an empty one, is refused.
function isPlainEnd(after: string): boolean {
  const hash = after.indexOf("#");
  if (hash >= 0 && hash < after.length - 1) return false;
  const pathAndQuery = hash < 0 ? after : after.slice(0, hash);
  if (pathAndQuery.includes("?")) return false;
  const path = removeDotSegments(pathAndQuery);
  return path === "" || path === "/";
}

// RFC 3986's removal of "." and ".." segments, as the library applies it to a path.
function removeDotSegments(path: string): string {
  let input = path;
  let output = "";
  while (input !== "") {
    if (input.startsWith("../")) input = input.slice(3);
    else if (input.startsWith("./")) input = input.slice(2);
    else if (input.startsWith("/./")) input = input.slice(2);
    else if (input === "/.") input = "/";
    else if (input.startsWith("/../") || input === "/..") {
      input = "/" + input.slice(input === "/.." ? 3 : 4);
      output = output.slice(0, Math.max(0, output.lastIndexOf("/")));
    } else if (input === "." || input === "..") input = "";
    else {
      const next = input.indexOf("/", 1);
      const segment = next < 0 ? input : input.slice(0, next);
      output += segment;
      input = input.slice(segment.length);
    }
  }
  return output;
}

function isReadableAuthority(authority: string): boolean {
  const at = authority.indexOf("@");
  let host = at < 0 ? authority : authority.slice(at + 1);
  // The port: after the closing bracket of an IPv6 address, else after the host's first colon.
  let port: string | null = null;
  if (host.startsWith("[")) {
    const close = host.indexOf("]");
    if (close < 0) return false;
    if (close + 1 < host.length) {
      if (host[close + 1] !== ":") return false;
      port = host.slice(close + 2);
    }
    host = host.slice(0, close + 1);
  } else if (host.includes(":")) {
    port = host.slice(host.indexOf(":") + 1);
    host = host.slice(0, host.indexOf(":"));
  }
  // An empty port is no port; "0" is none the native side takes.
  if (port !== null && port !== "" && !(/^\d+$/.test(port) && +port >= 1 && +port <= 65535)) return false;
  if (host === "") return false;
  return host.startsWith("[") ? isIpv6Host(host) : isHostName(host);
}

// A name (percent escapes decoded first) without the characters the library refuses in one.
function isHostName(host: string): boolean {
  let control = false;
  const decoded = host.replace(/%([0-9A-Fa-f]{2})/g, (_, hex: string) => {
    const b = parseInt(hex, 16);
    if (b < 0x20) control = true;
    // Only ASCII is refused in a name: a byte above it stands for any such.
    return b < 0x80 ? String.fromCharCode(b) : "\u0080";
  });
  return !control && !HOST_REFUSED.test(decoded);
}

// "[address]" or "[address%zone]" (a zone of 1 to 15 bytes, "%25" read as "%").
function isIpv6Host(host: string): boolean {
  if (host.length < 4) return false;
  const inner = host.slice(1, -1);
  const address = /^[0-9A-Fa-f:.]*/.exec(inner)![0];
  if (address.length < inner.length) {
    if (inner[address.length] !== "%") return false;
    let zone = inner.slice(address.length + 1);
    if (zone.startsWith("25") && zone.length > 2) zone = zone.slice(2);
    if (zone === "" || utf8Length(zone) > 15) return false;
  }
  return isIpv6Address(address);
}

// The browser's reader of an IPv6 address agrees with the system's on these characters.
function isIpv6Address(address: string): boolean {
  try {
    return new URL(`http://[${address}]/`).hostname !== "";
  } catch {
    return false;
  }
}

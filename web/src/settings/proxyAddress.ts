// Whether the native side takes a proxy setting: the page refuses, before it is sent, an address
// that the native side would refuse when it is saved. The steps are the native side's own: its
// trim, its default scheme put in front of an address without one, the bounds every address's
// authority takes (the host ends at the first "/", "\", "?" or "#", the last "@" before it ends
// the user part), and the refusal of what its URL library would read otherwise ("\" before the
// path, a raw "/", "?" or "#" with an "@" after it) or not at all.

import type { ProxyField } from "../stores/settingsStore";

// The white space the native side trims off a stored address (Unicode's White_Space; JavaScript's
// trim also takes U+FEFF, and not U+0085).
const WHITE_SPACE = "[\\t-\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]";
const TRIMMED = new RegExp(`^${WHITE_SPACE}+|${WHITE_SPACE}+$`, "g");

// A scheme of its own: a scheme, ":" and two slashes of either kind, then any more of them.
const OWN_SCHEME = /^([A-Za-z][A-Za-z0-9+.-]*):([/\\]{2,})/;
// The proxy schemes the native side reads, in any case.
const PROXY_SCHEMES = ["http", "https", "socks4", "socks4a", "socks5", "socks5h"];

// Longest address the URL library reads, in bytes.
const MAX_INPUT_BYTES = 8_000_000;
// What the URL library refuses in a host name.
const HOST_REFUSED = /[ \r\n\t/:#?!@{}[\]\\$'"^`*<>=;,+&()]/;

/** The address the native side reads for a setting: trimmed, with the field's scheme put in
 * front unless it has one of its own. */
export function normalizedProxyAddress(text: string, field: ProxyField): string {
  const trimmed = text.replace(TRIMMED, "");
  if (OWN_SCHEME.test(trimmed)) return trimmed;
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
  const [own, scheme, slashes] = OWN_SCHEME.exec(url)!;
  if (!PROXY_SCHEMES.includes(scheme.toLowerCase())) return false;
  // The library takes one to three "/" there, and no "\".
  if (slashes.includes("\\") || slashes.length > 3) return false;
  const rest = url.slice(own.length);
  const end = rest.search(/[/\\?#]/);
  const authority = end < 0 ? rest : rest.slice(0, end);
  const after = end < 0 ? "" : rest.slice(end);
  // A "\" the library reads on past, or a delimiter with an "@" after it (one in a password).
  if (after.startsWith("\\") || after.includes("@")) return false;
  return isPlainEnd(after) && isReadableAuthority(escapeInnerAt(authority));
}

// A user name or password may hold "@": all but the last one are written %40, so that the
// library (which ends the user part at the first "@") reads the host after the last one.
function escapeInnerAt(authority: string): string {
  const last = authority.lastIndexOf("@");
  if (last < 0) return authority;
  return authority.slice(0, last).replaceAll("@", "%40") + authority.slice(last);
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

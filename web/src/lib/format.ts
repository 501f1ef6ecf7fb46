// Texts for sizes, speeds and remaining times, and two small path helpers of the page.

import i18n from "../i18n";

// Numbers are written by the language's own number format (its decimal sign and digits); the
// units and the order of number and unit come from the language's table.
const SIZE_KEYS = ["format.bytes", "format.kilobytes", "format.megabytes", "format.gigabytes", "format.terabytes"] as const;

const numberFormats = new Map<string, Intl.NumberFormat>();

/** `value` as the language writes it, with at most `digits` decimals and no grouping. */
export function formatNumber(value: number, digits: number, lng: string = i18n.language): string {
  const id = `${lng}|${digits}`;
  let nf = numberFormats.get(id);
  if (nf === undefined) {
    try {
      nf = new Intl.NumberFormat(lng, { maximumFractionDigits: digits, useGrouping: false });
    } catch {
      nf = new Intl.NumberFormat("en-US", { maximumFractionDigits: digits, useGrouping: false });
    }
    numberFormats.set(id, nf);
  }
  return nf.format(value);
}

const percentFormats = new Map<string, Intl.NumberFormat>();

/** A whole percentage (0 to 100) as the language writes it: "40%", "40 %", "%40", "٤٠٪". */
export function formatPercent(percent: number, lng: string = i18n.language): string {
  let nf = percentFormats.get(lng);
  if (nf === undefined) {
    try {
      nf = new Intl.NumberFormat(lng, { style: "percent", maximumFractionDigits: 0 });
    } catch {
      nf = new Intl.NumberFormat("en-US", { style: "percent", maximumFractionDigits: 0 });
    }
    percentFormats.set(lng, nf);
  }
  return nf.format(percent / 100);
}

/** A size as the curated list stores it ("1.1 GB"), written the language's way; any other text as it is. */
export function formatStoredSize(text: string, lng: string = i18n.language): string {
  const m = /^(\d+(?:\.\d+)?) ?(B|KB|MB|GB|TB)$/.exec(text.trim());
  if (m === null) return text;
  const key = SIZE_KEYS[["B", "KB", "MB", "GB", "TB"].indexOf(m[2])];
  const digits = m[1].includes(".") ? m[1].length - m[1].indexOf(".") - 1 : 0;
  return unitText(key, { value: formatNumber(Number(m[1]), digits, lng) }, lng);
}

function unitText(key: string, values: Record<string, string>, lng: string): string {
  return i18n.t(key, { ...values, lng });
}

/** A byte count as "1.5 KB": powers of 1024, at most `decimals` digits, no trailing zeros. */
export function formatBytes(bytes: number, decimals = 2, lng: string = i18n.language): string {
  if (bytes === 0) return unitText(SIZE_KEYS[0], { value: formatNumber(0, 0, lng) }, lng);
  const digits = decimals < 0 ? 0 : decimals;
  // Counted by comparison rather than by logarithms, so exact powers of 1024 land on their
  // own unit; the unit is fixed before rounding (1,048,575 bytes show as "1024 KB").
  let index = 0;
  while (index < SIZE_KEYS.length - 1 && bytes >= 1024 ** (index + 1)) index += 1;
  // toFixed rounds an exact half up (1.125 -> "1.13"); parseFloat drops trailing zeros.
  const value = parseFloat((bytes / 1024 ** index).toFixed(digits));
  return unitText(SIZE_KEYS[index], { value: formatNumber(value, digits, lng) }, lng);
}

/** Bytes per second as "1.5 MB/s". */
export function formatSpeed(bytesPerSecond: number, lng: string = i18n.language): string {
  return unitText("format.perSecond", { size: formatBytes(bytesPerSecond, 2, lng) }, lng);
}

/** Remaining seconds as "45s", "1m 0s" or "25h 0m"; "--" for zero or less. */
export function formatEta(seconds: number, lng: string = i18n.language): string {
  if (!(seconds > 0)) return "--";
  const n = (v: number) => formatNumber(v, 3, lng);
  if (seconds < 60) return unitText("format.seconds", { seconds: n(seconds) }, lng);
  const whole = Math.floor(seconds);
  if (whole < 3600) return unitText("format.minutesSeconds", { minutes: n(Math.floor(whole / 60)), seconds: n(whole % 60) }, lng);
  return unitText("format.hoursMinutes", { hours: n(Math.floor(whole / 3600)), minutes: n(Math.floor((whole % 3600) / 60)) }, lng);
}

/** A latency in milliseconds as "9ms". */
export function formatMilliseconds(ms: number, lng: string = i18n.language): string {
  return unitText("format.milliseconds", { value: formatNumber(ms, 0, lng) }, lng);
}

/** Splits a stored proxy text at its last colon into host and port. */
export function splitHostPort(text: string): [host: string, port: string] {
  const colon = text.lastIndexOf(":");
  if (colon < 0) return [text, ""];
  return [text.slice(0, colon), text.slice(colon + 1)];
}

/** The folder of a file or folder path; "/" and "\\" both separate. */
export function parentDir(path: string): string {
  const isSeparator = (c: string) => c === "/" || c === "\\";
  const trimmed = path.length > 0 && isSeparator(path[path.length - 1]) ? path.slice(0, -1) : path;
  const last = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  if (last < 0) return path;
  if (last === 0) return "/";
  return trimmed.slice(0, last);
}

/** From the last "." of a name to its end, when that "." is not the first character. */
export function fileType(name: string): string | null {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot) : null;
}

// Texts for sizes, speeds and remaining times, and two small path helpers of the page.

const SIZE_UNITS = ["B", "KB", "MB", "GB", "TB"] as const;

/** A byte count as "1.5 KB": powers of 1024, at most `decimals` digits, no trailing zeros. */
export function formatBytes(bytes: number, decimals = 2): string {
  if (bytes === 0) return "0 B";
  const digits = decimals < 0 ? 0 : decimals;
  // Counted by comparison rather than by logarithms, so exact powers of 1024 land on their
  // own unit; the unit is fixed before rounding (1,048,575 bytes show as "1024 KB").
  let index = 0;
  while (index < SIZE_UNITS.length - 1 && bytes >= 1024 ** (index + 1)) index += 1;
  // toFixed rounds an exact half up (1.125 -> "1.13"); parseFloat drops trailing zeros.
  const value = parseFloat((bytes / 1024 ** index).toFixed(digits));
  return `${value} ${SIZE_UNITS[index]}`;
}

/** Bytes per second as "1.5 MB/s". */
export function formatSpeed(bytesPerSecond: number): string {
  return `${formatBytes(bytesPerSecond, 2)}/s`;
}

/** Remaining seconds as "45s", "1m 0s" or "25h 0m"; "--" for zero or less. */
export function formatEta(seconds: number): string {
  if (!(seconds > 0)) return "--";
  if (seconds < 60) return `${seconds}s`;
  const whole = Math.floor(seconds);
  if (whole < 3600) return `${Math.floor(whole / 60)}m ${whole % 60}s`;
  return `${Math.floor(whole / 3600)}h ${Math.floor((whole % 3600) / 60)}m`;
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

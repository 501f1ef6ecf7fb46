// Local storage access that never throws: unreadable or unparsable values count as absent.

export function readJson(key: string): unknown {
  try {
    const text = window.localStorage.getItem(key);
    if (!text) return undefined;
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function readObject(key: string): Record<string, unknown> {
  const v = readJson(key);
  return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

export function writeJson(key: string, value: unknown): void {
  try {
    window.localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // Storage full or switched off: the value lives until the page closes.
  }
}

/** The text a rejection carries: the text itself, else its text `message`, else null. */
export function rejectionMessage(e: unknown): string | null {
  if (typeof e === "string") return e;
  if (e && typeof e === "object" && "message" in e) {
    const m = (e as { message: unknown }).message;
    if (typeof m === "string") return m;
  }
  return null;
}

/** The text of a rejection: the text itself, else its `message`, else the given fallback. */
export function errorText(e: unknown, fallback = ""): string {
  return rejectionMessage(e) ?? fallback;
}

/** An object rejection's JSON form, for rejections that carry no text; null when it has none. */
export function rejectionJson(e: unknown): string | null {
  if (!e || typeof e !== "object") return null;
  try {
    return JSON.stringify(e) ?? null;
  } catch {
    return null;
  }
}

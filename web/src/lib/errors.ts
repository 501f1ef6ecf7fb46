/** The text of a rejection: the text itself, else its `message`, else the given fallback. */
export function errorText(e: unknown, fallback = ""): string {
  if (typeof e === "string") return e;
  if (e && typeof e === "object" && "message" in e && typeof (e as { message: unknown }).message === "string")
    return (e as { message: string }).message;
  return fallback;
}

// Values put into translated sentences (a file name, a user name, an error text) are isolated
// with the Unicode isolate marks, so that in a right-to-left sentence they keep their own order
// and do not pull the words around them out of place. Values shown in their own element use
// `dir="ltr"` (or `<bdi dir="ltr">`) instead when they always read left to right (a name, a path,
// a digest); a size, a speed or a time left holds the table's unit, which may be Hebrew or
// Persian beside European digits, so it takes the direction of its own first letter
// (`dir="auto"`, `<bdi>`, `isolate`).

// The embedding, override and isolate controls. One of them in a name from the hub or the disk
// would reorder what is shown ("model-\u202Efdp.gguf" reads as a .pdf), so wherever such a name
// is shown, each of them is replaced by a visible mark; the name itself (what commands are sent)
// is left as it is.
const BIDI_CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g;
/** What a neutralised control shows as: the replacement character, plainly visible. */
const NEUTRALISED_MARK = "\uFFFD";

/** A name or text from outside as shown: its direction controls replaced by a visible mark. */
export function shownText(value: string): string {
  return value.replace(BIDI_CONTROLS, NEUTRALISED_MARK);
}

const LRI = "\u2066"; // left-to-right isolate
const FSI = "\u2068"; // first-strong isolate: the value's own first letter decides
const PDI = "\u2069"; // end of the isolate

/** A left-to-right value (a file name, a path, a version) inside a translated text. */
export function isolateLtr(value: string): string {
  return value === "" ? "" : `${LRI}${shownText(value)}${PDI}`;
}

/**
 * A text of the page's own (a translated label, which may already hold isolated values) inside
 * another translated text: its own isolates are kept, so it is not passed through `shownText`.
 */
export function isolateOwn(text: string): string {
  return text === "" ? "" : `${FSI}${text}${PDI}`;
}

/** A value of any script (a user name, a message from elsewhere) inside a translated text. */
export function isolate(value: string): string {
  return value === "" ? "" : `${FSI}${shownText(value)}${PDI}`;
}

// Values put into translated sentences (a file name, a user name, an error text) are isolated
// with the Unicode isolate marks, so that in a right-to-left sentence they keep their own order
// and do not pull the words around them out of place. Values shown in their own element use
// `dir="ltr"` (or `<bdi dir="ltr">`) instead.

const LRI = "\u2066"; // left-to-right isolate
const FSI = "\u2068"; // first-strong isolate: the value's own first letter decides
const PDI = "\u2069"; // end of the isolate

/** A left-to-right value (a file name, a path, a version) inside a translated text. */
export function isolateLtr(value: string): string {
  return value === "" ? "" : `${LRI}${value}${PDI}`;
}

/** A value of any script (a user name, a message from elsewhere) inside a translated text. */
export function isolate(value: string): string {
  return value === "" ? "" : `${FSI}${value}${PDI}`;
}

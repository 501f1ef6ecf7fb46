// A table's text with elements in place of some of its placeholders: the table decides the
// order, the spacing and the punctuation around them, the code only what each element is.
import { Fragment, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { TranslationKey } from "../../i18n";

// Private-use characters stand for the elements while the table's text is filled in; no
// translation holds them.
const FIRST_MARK = 0xe000;
const MARKS = /([\uE000-\uE0FF])/;

/** The pieces of `text` filled with marks of `names`: texts, and the elements in their places. */
function fillPieces(text: string, parts: Record<string, ReactNode>, names: string[]): ReactNode[] {
  return text
    .split(MARKS)
    .filter((piece) => piece !== "")
    .map((piece, i) => {
      const at = piece.length === 1 ? piece.charCodeAt(0) - FIRST_MARK : -1;
      return <Fragment key={i}>{at >= 0 && at < names.length ? parts[names[at]] : piece}</Fragment>;
    });
}

/** The values for `t` that stand for the elements of `parts`, with the other values. */
function markedValues(parts: Record<string, ReactNode>, values: Record<string, unknown> = {}) {
  const names = Object.keys(parts);
  const marked: Record<string, unknown> = { ...values };
  names.forEach((name, i) => (marked[name] = String.fromCharCode(FIRST_MARK + i)));
  return { names, marked };
}

/** The text of `k` with `parts` (elements: a name in its own direction, a size) in its places. */
export function Filled({ k, values, parts }: { k: TranslationKey; values?: Record<string, unknown>; parts: Record<string, ReactNode> }) {
  const { t } = useTranslation();
  const { names, marked } = markedValues(parts, values);
  return <>{fillPieces(t(k, marked), parts, names)}</>;
}

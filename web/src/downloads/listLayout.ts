// The Downloads list's layout without measuring what is off screen: the sections and their cards
// in the store's order, a height per kind of row (what the first card of that kind drawn
// measured; until then the shipped theme's value), the height of a card that differs from its
// kind, and the top of every row. The rows on screen are then found by a search, and a frame in
// which thousands of tasks change section costs one pass over the list, not a layout per card.
import { isFailed, type CardTask, type SectionId } from "./logic";

/** What decides a row's height: a heading, or a card by the blocks its status shows. */
export type RowKind = "heading" | "pending" | "verifying" | "plain" | "failed";

/** The gap under every card but the last of its section, in pixels; the list hands it to its CSS as --card-gap. */
export const CARD_GAP = 8;

// In the shipped theme at the window's default size, a card with the gap under it: a pending
// card has no buttons, a verifying one no progress, a failed one a line of error under its
// buttons.
const KIND_HEIGHT: Record<RowKind, number> = {
  heading: 42,
  pending: 121 + CARD_GAP,
  verifying: 112 + CARD_GAP,
  plain: 160.5 + CARD_GAP,
  failed: 185 + CARD_GAP,
};

const SECTION_ORDER: readonly SectionId[] = ["active", "paused", "failed", "completed"];
const KINDS: readonly RowKind[] = ["heading", "pending", "verifying", "plain", "failed"];
const [PENDING, VERIFYING, PLAIN, FAILED] = [1, 2, 3, 4];

// A status's section and kind of card as one number (section * 8 + kind), -1 for none (Cancelled
// and anything unknown): asked of every task at every change, so nothing is made for it.
function placeOf(status: unknown): number {
  if (isFailed(status)) return 2 * 8 + FAILED;
  switch (status) {
    case "Pending":
      return PENDING;
    case "Verifying":
      return VERIFYING;
    case "Downloading":
      return PLAIN;
    case "Paused":
      return 8 + PLAIN;
    case "Completed":
      return 3 * 8 + PLAIN;
    default:
      return -1;
  }
}

export interface ListSection {
  id: SectionId;
  /** The section's tasks, in the store's order, and the kind of each one's card (in KINDS). */
  ids: string[];
  kinds: number[];
  /** The row index of the section's heading; its cards follow it. */
  first: number;
}

export interface ListGroups {
  /** The task list the sections were made from. */
  all: CardTask[];
  sections: ListSection[];
  rowCount: number;
}

function sameSection(a: ListSection, b: ListSection): boolean {
  if (a.id !== b.id || a.ids.length !== b.ids.length) return false;
  for (let i = 0; i < a.ids.length; i++) if (a.ids[i] !== b.ids[i] || a.kinds[i] !== b.kinds[i]) return false;
  return true;
}

/**
 * The non-empty sections of a task list, in their fixed order. While no task joins, leaves or
 * changes section or kind, the sections of the last time come back as they were (the same
 * object): a frame of progress then leaves the layout alone. A list of the same length is first
 * checked on its replaced records only, without grouping it again.
 */
export function groupRows(all: CardTask[], previous: ListGroups | null): ListGroups {
  if (previous !== null && previous.all.length === all.length) {
    let same = true;
    for (let i = 0; i < all.length && same; i++) {
      const now = all[i];
      const before = previous.all[i];
      if (now === before) continue;
      if (typeof now !== "object" || now === null || typeof before !== "object" || before === null || now.id !== before.id) {
        same = false;
        break;
      }
      same = placeOf(now.status) === placeOf(before.status);
    }
    if (same) return { all, sections: previous.sections, rowCount: previous.rowCount };
  }
  const bySection: (ListSection | undefined)[] = [undefined, undefined, undefined, undefined];
  for (const task of all) {
    if (!task || typeof task !== "object") continue;
    const place = placeOf(task.status);
    if (place < 0) continue;
    const at = place >> 3;
    const section = (bySection[at] ??= { id: SECTION_ORDER[at], ids: [], kinds: [], first: 0 });
    section.ids.push(task.id);
    section.kinds.push(place & 7);
  }
  const sections: ListSection[] = [];
  let rowCount = 0;
  for (const section of bySection) {
    if (!section) continue;
    section.first = rowCount;
    rowCount += 1 + section.ids.length;
    sections.push(section);
  }
  const kept = previous !== null && previous.sections.length === sections.length && sections.every((s, i) => sameSection(s, previous.sections[i]));
  return { all, sections: kept ? previous.sections : sections, rowCount };
}

/** A card's own height, measured while it was of that kind. */
interface OwnHeight {
  kind: RowKind;
  height: number;
}

/**
 * What the drawn rows measured, by kind and, for cards that differ from their kind, by card.
 * A card's own height holds only for the kind it was measured as: one that changes kind off
 * screen goes back to its new kind's height.
 */
export interface RowHeights {
  kinds: Map<RowKind, number>;
  cards: Map<SectionId, Map<string, OwnHeight>>;
}

export const newRowHeights = (): RowHeights => ({ kinds: new Map(), cards: new Map() });

const kindHeight = (h: RowHeights, kind: RowKind) => h.kinds.get(kind) ?? KIND_HEIGHT[kind];

/**
 * Takes a drawn row's height (a card's without its gap when it is the last of its section).
 * True when the layout changes with it.
 */
export function learnHeight(h: RowHeights, section: SectionId, id: string | null, kind: RowKind, last: boolean, measured: number): boolean {
  if (!(measured > 0)) return false;
  const full = id !== null && last ? measured + CARD_GAP : measured;
  const near = (a: number, b: number) => Math.abs(a - b) < 0.5;
  const known = h.kinds.get(kind);
  if (known === undefined || id === null) {
    if (known !== undefined && near(known, full)) return false;
    h.kinds.set(kind, full);
    return !near(KIND_HEIGHT[kind], full) || known !== undefined;
  }
  const own = h.cards.get(section);
  const before = own?.get(id);
  const held = before !== undefined && before.kind === kind;
  if (near(known, full)) {
    if (before !== undefined) own!.delete(id);
    return held;
  }
  if (held && near(before.height, full)) return false;
  const entry = { kind, height: full };
  if (own) own.set(id, entry);
  else h.cards.set(section, new Map([[id, entry]]));
  return true;
}

/** The top of every row and, last, the list's height. */
export function rowTops(sections: ListSection[], rowCount: number, h: RowHeights): Float64Array {
  const tops = new Float64Array(rowCount + 1);
  const heights = KINDS.map((kind) => kindHeight(h, kind));
  let y = 0;
  let r = 0;
  for (const s of sections) {
    tops[r++] = y;
    y += heights[0];
    const own = h.cards.get(s.id);
    const n = s.ids.length;
    for (let i = 0; i < n; i++) {
      tops[r++] = y;
      const kind = s.kinds[i];
      const mine = own?.size ? own.get(s.ids[i]) : undefined;
      y += (mine !== undefined && mine.kind === KINDS[kind] ? mine.height : heights[kind]) - (i === n - 1 ? CARD_GAP : 0);
    }
  }
  tops[r] = y;
  return tops;
}

/** The first row whose top is at or below `y` (the row count when none is). */
export function firstRowFrom(tops: Float64Array, y: number): number {
  let lo = 0;
  let hi = tops.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid] >= y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/** The rows from `start` to before `end` that meet the band [top, top + height), with `overscan` rows on each side. */
export function visibleRange(tops: Float64Array, top: number, height: number, overscan: number): { start: number; end: number } {
  const rows = tops.length - 1;
  if (rows <= 0) return { start: 0, end: 0 };
  // The first row whose bottom is below the band's top.
  let lo = 0;
  let hi = rows;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid + 1] > top) hi = mid;
    else lo = mid + 1;
  }
  // Scrolled past the end (the list just got shorter): the last row still counts.
  lo = Math.min(lo, rows - 1);
  let end = lo;
  while (end < rows && tops[end] < top + height) end++;
  return { start: Math.max(0, lo - overscan), end: Math.min(rows, Math.max(end, lo + 1) + overscan) };
}

/** One row: a section's heading or a card. */
export type ListRow =
  | { kind: "heading"; key: string; section: SectionId; count: number }
  | { kind: "card"; key: string; section: SectionId; id: string; rowKind: RowKind; last: boolean };

export function rowAt(sections: ListSection[], r: number): ListRow | null {
  for (let i = sections.length - 1; i >= 0; i--) {
    const s = sections[i];
    if (r < s.first) continue;
    const at = r - s.first - 1;
    if (at < 0) return { kind: "heading", key: `h:${s.id}`, section: s.id, count: s.ids.length };
    if (at >= s.ids.length) return null;
    // A task that moves to another section gets a new card, with fresh local state.
    return { kind: "card", key: `${s.id}:${s.ids[at]}`, section: s.id, id: s.ids[at], rowKind: KINDS[s.kinds[at]], last: at === s.ids.length - 1 };
  }
  return null;
}

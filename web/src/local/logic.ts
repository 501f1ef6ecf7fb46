// The Local page's rules, kept apart from the view: search, sort, the selection as the user sees
// it, the names a rename accepts, and the type text of the details dialog.

import type { LocalModel } from "../lib/api";

export type { LocalModel };

export type SortField = "name" | "size" | "modified";
type SortDirection = "asc" | "desc";
export interface SortState {
  field: SortField;
  direction: SortDirection;
}
export const INITIAL_SORT: SortState = { field: "modified", direction: "desc" };

/** A button of the field in use flips the direction; another field starts descending. */
export function nextSort(current: SortState, field: SortField): SortState {
  if (current.field === field) return { field, direction: current.direction === "asc" ? "desc" : "asc" };
  return { field, direction: "desc" };
}

const collator = new Intl.Collator();

/** Filters by name (case ignored) and sorts a copy, stably; equal entries keep the scan's order. */
export function shownModels(models: readonly LocalModel[], search: string, sort: SortState): LocalModel[] {
  const q = search.toLowerCase();
  const kept = q ? models.filter((m) => m.name.toLowerCase().includes(q)) : models.slice();
  const sign = sort.direction === "asc" ? 1 : -1;
  const compare =
    sort.field === "size"
      ? (a: LocalModel, b: LocalModel) => a.size - b.size
      : sort.field === "name"
        ? (a: LocalModel, b: LocalModel) => collator.compare(a.name, b.name)
        : (a: LocalModel, b: LocalModel) => collator.compare(a.modified_at, b.modified_at);
  // Array.prototype.sort is stable; a negated comparison keeps equal entries in place.
  return kept.sort((a, b) => sign * compare(a, b) || 0);
}

/** Ticked flags by path; unticking keeps the path with false. */
export type Selection = ReadonlyMap<string, boolean>;

/**
 * The selected paths the user can see: ticked and in the shown list, in the order in which they
 * were first ticked. A path hidden by the search or gone after a rescan is not acted on.
 */
export function visibleSelection(selection: Selection, shown: readonly LocalModel[]): string[] {
  const onScreen = new Set(shown.map((m) => m.path));
  const out: string[] = [];
  for (const [path, on] of selection) if (on && onScreen.has(path)) out.push(path);
  return out;
}

export function setTicked(selection: Selection, path: string, on: boolean): Map<string, boolean> {
  const next = new Map(selection);
  next.set(path, on);
  return next;
}

export function allShownTicked(selection: Selection, shown: readonly LocalModel[]): boolean {
  return shown.length > 0 && visibleSelection(selection, shown).length === shown.length;
}

/** The head checkbox: clears when every shown row is ticked, else ticks exactly the shown rows. */
export function toggleAll(selection: Selection, shown: readonly LocalModel[]): Map<string, boolean> {
  if (allShownTicked(selection, shown)) return new Map();
  return new Map(shown.map((m) => [m.path, true]));
}

/**
 * Why a new name is refused, in the native command's own words, or null when it is acceptable.
 * A rename stays in the file's folder: no "/" and not "." or "..".
 */
export function invalidNewName(name: string): string | null {
  if (name === "" || name === "." || name === ".." || name.includes("/")) return `Invalid file name '${name}': a new name cannot hold '/' or be '.' or '..'`;
  return null;
}

/** The refusal of a move onto a path the list already holds, in the native command's words. */
export function moveTargetTaken(models: readonly LocalModel[], source: string, destination: string): string | null {
  if (destination === source) return null;
  return models.some((m) => m.path === destination) ? `Failed to move file: '${destination}' already exists` : null;
}

/** The folder the head row's Open Directory shows; null when there is none to show. */
export function directoryToShow(selected: readonly string[], baseDir: string, parentDir: (p: string) => string): string | null {
  if (selected.length === 1) return parentDir(selected[0]);
  return baseDir ? baseDir : null;
}

// The curated model list carried inside the page, and the search and tag filter over it.
import bundled from "./kel_models.json";

export interface CuratedModel {
  name: string;
  repoId: string;
  description: string;
  tags: string[];
  quantizations: string[];
  size: string;
  recommended?: boolean;
}

const isTextList = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === "string");

function isCuratedModel(v: unknown): v is CuratedModel {
  if (!v || typeof v !== "object") return false;
  const m = v as Record<string, unknown>;
  return (
    typeof m.name === "string" &&
    typeof m.repoId === "string" &&
    typeof m.description === "string" &&
    typeof m.size === "string" &&
    isTextList(m.tags) &&
    isTextList(m.quantizations) &&
    (m.recommended === undefined || typeof m.recommended === "boolean")
  );
}

/** The list as data the page can draw: anything that is not a list of model records gives an
 * empty list (the page then shows its no-match text, nothing more). */
export function readModelList(data: unknown = bundled): CuratedModel[] {
  if (!Array.isArray(data) || !data.every(isCuratedModel)) return [];
  return data;
}

/** Every distinct tag of the whole list, in plain code-unit order. */
export function tagChips(models: readonly CuratedModel[]): string[] {
  const tags = new Set<string>();
  for (const m of models) for (const t of m.tags) tags.add(t);
  return [...tags].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

/** The models kept by the search (case-insensitive, as typed, on name, description and repo id)
 * and then by the selected tag (exact), in list order. */
export function visibleModels(models: readonly CuratedModel[], search: string, tag: string | null): CuratedModel[] {
  const needle = search.toLowerCase();
  return models.filter(
    (m) =>
      (needle === "" || m.name.toLowerCase().includes(needle) || m.description.toLowerCase().includes(needle) || m.repoId.toLowerCase().includes(needle)) &&
      (tag === null || m.tags.includes(tag)),
  );
}

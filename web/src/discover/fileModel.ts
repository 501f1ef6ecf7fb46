// The repository listing as the file table sees it: sizes, formats, quantisation tags, the
// filters and the page buttons. Pure functions: a 10,000-file listing is read once into rows
// with their fields worked out, and a filter change is one loop over those rows.
import { sortFn_alphanumeric, sortFn_basic, sortFn_text } from "@tanstack/react-table";

/** One entry of a listing that names a file: an object with a text path. */
export interface HubTreeEntry {
  type?: string;
  path: string;
  size?: number;
  lfs?: { size?: number; oid?: string; [key: string]: unknown };
  [key: string]: unknown;
}

/** The model-file extensions, in the order the format chips show them. */
const modelExtensions = [
  ".gguf",
  ".safetensors",
  ".bin",
  ".ckpt",
  ".onnx",
  ".tflite",
  ".pt",
  ".pth",
  ".ggml",
  ".h5",
  ".hdf5",
  ".engine",
  ".mlmodel",
  ".pb",
  ".weights",
  ".caffemodel",
] as const;

const recommendedQuantTags = ["Q4_K_M", "Q5_K_M", "Q4_K_S", "Q5_K_S", "Q6_K", "Q8_0"];

const GIB = 1024 * 1024 * 1024;
export const PAGE_SIZE = 50;

/** The file's real size: the large-file size when there is one, else the entry's own. */
export function entrySize(entry: HubTreeEntry): number {
  const lfs = entry.lfs;
  const lfsSize = lfs && typeof lfs === "object" ? lfs.size : undefined;
  if (typeof lfsSize === "number") return lfsSize;
  return typeof entry.size === "number" ? entry.size : 0;
}

/** The path's extension from its last "." on, lower-cased; "" when it has none. */
export function extensionOf(path: string): string {
  const dot = path.lastIndexOf(".");
  return dot < 0 ? "" : path.slice(dot).toLowerCase();
}

// The tag families, each tried where it may begin: the k- and legacy quants ("Q4_K_M", "Q8_0")
// at a "Q" that does not follow an "I", the I-quants ("IQ4_XS", "IQ2_XXS") at "IQ", and the
// float formats ("F16", "BF16", "F32") as a word of their own. So the "Q4_XS" inside "IQ4_XS"
// and the "F16" inside "BF16" are not tags, and do not count for those tags' chips.
const QUANT_AT = /Q\d+(?:_[A-Z0-9]+)+/y;
const IQUANT_AT = /IQ\d+(?:_[A-Z0-9]+)+/y;
const FLOAT_AT = /(?:BF16|F16|F32)(?![A-Za-z0-9])/y;
const isWordChar = (c: string | undefined) => c !== undefined && /[A-Za-z0-9]/.test(c);

/**
 * The runs of a path: at every place where a tag may begin, the longest text of its family
 * starting there. A path holds a tag when one of its runs begins with it; the tags themselves
 * are the runs a left-to-right search finds (a run inside an earlier tag is no tag of its own).
 */
function tagRunsOf(path: string): { runs: string[]; tags: string[] } {
  const runs: string[] = [];
  const tags: string[] = [];
  let taken = 0;
  for (let at = 0; at < path.length; at++) {
    const c = path[at];
    let re: RegExp | null = null;
    if (c === "Q" && path[at - 1] !== "I") re = QUANT_AT;
    else if (c === "I" && path[at + 1] === "Q") re = IQUANT_AT;
    else if ((c === "F" || c === "B") && !isWordChar(path[at - 1])) re = FLOAT_AT;
    if (re === null) continue;
    re.lastIndex = at;
    const m = re.exec(path);
    if (m === null) continue;
    runs.push(m[0]);
    if (at >= taken) {
      tags.push(m[0]);
      taken = at + m[0].length;
    }
  }
  return { runs, tags };
}

/** Whether a path's runs hold a tag (a Q4_K_M run holds Q4_K as well). */
function holdsTag(runs: readonly string[], tag: string): boolean {
  return runs.some((run) => run.startsWith(tag));
}

export interface Chip {
  value: string;
  count: number;
  recommended?: boolean;
}

/** The format chips: known extensions that some file has, with the files ending in each. */
export function formatChips(entries: readonly HubTreeEntry[]): Chip[] {
  const counts = new FormatCounts();
  for (const e of entries) counts.add(extensionOf(e.path));
  return counts.chips();
}

// A known extension is one "." and letters, so a lower-cased path ends with it exactly when
// the path's own extension (from its last ".") is it: one count per file instead of sixteen
// suffix tests.
class FormatCounts {
  private counts = new Map<string, number>();
  add(ext: string) {
    this.counts.set(ext, (this.counts.get(ext) ?? 0) + 1);
  }
  chips(): Chip[] {
    return modelExtensions.filter((ext) => this.counts.has(ext)).map((ext) => ({ value: ext, count: this.counts.get(ext) ?? 0 }));
  }
}

/** The quantisation chips in character-code order, each counting the paths that hold its tag. */
export function quantChips(entries: readonly HubTreeEntry[]): Chip[] {
  const runs = new QuantRuns();
  for (const e of entries) runs.add(e.path);
  return runs.chips();
}

// One pass over the paths. Each path is kept as its distinct runs (most paths have one, and
// those are counted together), and a chip's count looks only at the runs.
class QuantRuns {
  private tags = new Set<string>();
  private bySingleRun = new Map<string, number>();
  private manyRuns: string[][] = [];

  /** Takes one path; answers its runs. */
  add(path: string): string[] {
    const { runs, tags } = tagRunsOf(path);
    for (const t of tags) this.tags.add(t);
    const distinct = runs.length > 1 ? [...new Set(runs)] : runs;
    if (distinct.length > 1) this.manyRuns.push(distinct);
    else if (distinct.length === 1) this.bySingleRun.set(distinct[0], (this.bySingleRun.get(distinct[0]) ?? 0) + 1);
    return runs;
  }

  chips(): Chip[] {
    const sorted = [...this.tags].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
    return sorted.map((tag) => {
      // Counted by containment, not by the tags found: a Q4_K chip counts the Q4_K_M paths too.
      let count = 0;
      for (const [run, n] of this.bySingleRun) if (run.startsWith(tag)) count += n;
      for (const runs of this.manyRuns) if (holdsTag(runs, tag)) count++;
      return { value: tag, count, recommended: recommendedQuantTags.includes(tag) };
    });
  }
}

/** One file of the listing with what the filters, the sorting and the rows read of it. */
export interface FileRow {
  entry: HubTreeEntry;
  /** Its place in the listing: equal sort keys keep this order. */
  index: number;
  path: string;
  ext: string;
  size: number;
  lfs: boolean;
  /** The path's tag runs (see tagRunsOf), for the quantisation filter. */
  runs: readonly string[];
}

/** A listing as the table uses it: the rows and the chips, worked out once per listing. */
export interface ListingModel {
  rows: FileRow[];
  formats: Chip[];
  quants: Chip[];
}

/** The rows and both rows of chips, in one pass over the listing. */
export function listingModel(listing: readonly unknown[]): ListingModel {
  const rows: FileRow[] = [];
  const formats = new FormatCounts();
  const quants = new QuantRuns();
  for (const item of listing) {
    // Entries the table can show: objects with a text path.
    if (typeof item !== "object" || item === null) continue;
    const entry = item as HubTreeEntry;
    const path = entry.path;
    if (typeof path !== "string") continue;
    const ext = extensionOf(path);
    formats.add(ext);
    const runs = quants.add(path);
    rows.push({ entry, index: rows.length, path, ext, size: entrySize(entry), lfs: !!entry.lfs, runs });
  }
  return { rows, formats: formats.chips(), quants: quants.chips() };
}

export interface FileFilters {
  quant: string | null;
  format: string | null;
  minGb: string;
  maxGb: string;
}

export const noFilters: FileFilters = { quant: null, format: null, minGb: "", maxGb: "" };

export function anyFilter(f: FileFilters): boolean {
  return f.quant !== null || f.format !== null || f.minGb !== "" || f.maxGb !== "";
}

/**
 * The filters a new listing keeps: a chip filter only while the listing offers its chip, since a
 * filter whose chip is not drawn would hide files with nothing on screen that says why. The same
 * object when nothing is dropped.
 */
export function offeredFilters(f: FileFilters, formats: readonly Chip[], quants: readonly Chip[]): FileFilters {
  const offers = (chips: readonly Chip[], value: string | null) => value === null || chips.some((c) => c.value === value);
  const format = offers(formats, f.format) ? f.format : null;
  const quant = offers(quants, f.quant) ? f.quant : null;
  return format === f.format && quant === f.quant ? f : { ...f, format, quant };
}

// A size field's bound in bytes; null for none. Empty Min counts as 0 (no bound), empty Max as
// no bound; a text that is not a number sets none.
function bound(text: string, emptyValue: number | null): number | null {
  if (text.trim() === "") return emptyValue;
  const n = Number(text);
  return Number.isFinite(n) ? n * GIB : null;
}

/** A predicate for the four filters, applied in the table's order. */
export function entryMatcher(f: FileFilters): (e: HubTreeEntry) => boolean {
  const match = rowMatcher(f);
  return (e) => match({ path: e.path, ext: extensionOf(e.path), size: entrySize(e), runs: tagRunsOf(e.path).runs });
}

/** The same predicate over a row's precomputed fields. */
function rowMatcher(f: FileFilters): (r: Pick<FileRow, "path" | "ext" | "size" | "runs">) => boolean {
  const min = bound(f.minGb, 0);
  const max = bound(f.maxGb, null);
  const { quant, format } = f;
  // A known extension ("." and no other "."): the row's own extension says it; any other text
  // is a plain suffix test.
  const byExt = format !== null && format.lastIndexOf(".") === 0 && format === format.toLowerCase();
  return (r) => {
    if (quant !== null && !holdsTag(r.runs, quant)) return false;
    if (format !== null && (byExt ? r.ext !== format : !r.path.toLowerCase().endsWith(format))) return false;
    if (min !== null && min > 0 && r.size < min) return false;
    if (max !== null && r.size > max) return false;
    return true;
  };
}

/** The rows that pass the filters, in the listing's order. */
export function filterRows(rows: readonly FileRow[], f: FileFilters): readonly FileRow[] {
  if (!anyFilter(f)) return rows;
  const match = rowMatcher(f);
  const out: FileRow[] = [];
  for (const r of rows) if (match(r)) out.push(r);
  return out;
}

export type SortColumn = "path" | "size";

interface SortDef {
  resolveDataValue?: (value: unknown) => unknown;
  sort: (a: unknown, b: unknown) => number;
}

/**
 * The rows sorted by one column the way the table model sorts: its automatic choice of
 * comparison (paths: natural order when one of the first ten rows holds a digit, else text;
 * sizes: by value), equal keys in listing order. Each key is resolved once, not per comparison.
 */
export function sortRows(rows: readonly FileRow[], column: SortColumn, desc: boolean): FileRow[] {
  let def: SortDef = sortFn_basic as unknown as SortDef;
  if (column === "path") def = (rows.slice(0, 10).some((r) => r.path.split(/([0-9]+)/).length > 1) ? sortFn_alphanumeric : sortFn_text) as unknown as SortDef;
  const resolve = def.resolveDataValue ?? ((v: unknown) => v);
  const keys = rows.map((r) => resolve(column === "path" ? r.path : r.size));
  const order = rows.map((_, i) => i);
  const sign = desc ? -1 : 1;
  order.sort((a, b) => sign * def.sort(keys[a], keys[b]) || rows[a].index - rows[b].index);
  return order.map((i) => rows[i]);
}

export function pageCount(rows: number): number {
  return Math.ceil(rows / PAGE_SIZE);
}

/** The numbered page buttons (0-based): at most 5, the current one kept near the middle. */
export function pageButtons(current: number, count: number): number[] {
  const shown = Math.min(count, 5);
  const first = Math.max(0, Math.min(current - 2, count - 5));
  return Array.from({ length: shown }, (_, i) => first + i);
}

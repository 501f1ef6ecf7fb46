// The repository listing as the file table sees it: sizes, formats, quantisation tags, the
// filters and the page buttons. Pure functions, so a 10,000-file listing is counted once.

/** One entry of a listing that names a file: an object with a text path. */
export interface HubTreeEntry {
  type?: string;
  path: string;
  size?: number;
  lfs?: { size?: number; oid?: string; [key: string]: unknown };
  [key: string]: unknown;
}

/**
 * The entries the table can show. The listing passes on whatever the hub sent, so an element
 * that is not an object, or has no text path, is left out rather than breaking the page.
 */
export function fileEntries(listing: readonly unknown[]): HubTreeEntry[] {
  const usable = (e: unknown): e is HubTreeEntry =>
    typeof e === "object" && e !== null && typeof (e as { path?: unknown }).path === "string";
  return listing.every(usable) ? (listing as HubTreeEntry[]) : listing.filter(usable);
}

/** The model-file extensions, in the order the format chips show them. */
export const modelExtensions = [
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

export const recommendedQuantTags = ["Q4_K_M", "Q5_K_M", "Q4_K_S", "Q5_K_S", "Q6_K", "Q8_0"];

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

/** Every quantisation tag in a path ("Q4_K_M", "Q8_0"), left to right. */
export function quantTagsOf(path: string): string[] {
  return path.match(/Q\d+(?:_[A-Z0-9]+)+/g) ?? [];
}

export interface Chip {
  value: string;
  count: number;
  recommended?: boolean;
}

/** The format chips: known extensions that some file has, with the files ending in each. */
export function formatChips(entries: readonly HubTreeEntry[]): Chip[] {
  const counts = new Map<string, number>();
  const present = new Set<string>();
  for (const e of entries) {
    const lower = e.path.toLowerCase();
    present.add(extensionOf(lower));
    for (const ext of modelExtensions) if (lower.endsWith(ext)) counts.set(ext, (counts.get(ext) ?? 0) + 1);
  }
  return modelExtensions.filter((ext) => present.has(ext)).map((ext) => ({ value: ext, count: counts.get(ext) ?? 0 }));
}

/** The quantisation chips in character-code order, each counting the paths that hold its tag. */
export function quantChips(entries: readonly HubTreeEntry[]): Chip[] {
  const tags = new Set<string>();
  for (const e of entries) for (const tag of quantTagsOf(e.path)) tags.add(tag);
  const sorted = [...tags].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return sorted.map((tag) => {
    let count = 0;
    for (const e of entries) if (e.path.includes(tag)) count++;
    return { value: tag, count, recommended: recommendedQuantTags.includes(tag) };
  });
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

// A size field's bound in bytes; null for none. Empty Min counts as 0 (no bound), empty Max as
// no bound; a text that is not a number sets none.
function bound(text: string, emptyValue: number | null): number | null {
  if (text.trim() === "") return emptyValue;
  const n = Number(text);
  return Number.isFinite(n) ? n * GIB : null;
}

/** A predicate for the four filters, applied in the table's order. */
export function entryMatcher(f: FileFilters): (e: HubTreeEntry) => boolean {
  const min = bound(f.minGb, 0);
  const max = bound(f.maxGb, null);
  const { quant, format } = f;
  return (e) => {
    if (quant !== null && !e.path.includes(quant)) return false;
    if (format !== null && !e.path.toLowerCase().endsWith(format)) return false;
    if (min !== null && min > 0 && entrySize(e) < min) return false;
    if (max !== null && entrySize(e) > max) return false;
    return true;
  };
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

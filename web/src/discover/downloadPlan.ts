// What a batch start sends and how a refused batch is taken apart: which target clashed, which
// requests the native side had already started, and the three answers of the duplicate dialog.
import type { FileDownloadSpec } from "../lib/api";
import { entrySize, type HubTreeEntry } from "./fileModel";

export type { FileDownloadSpec };

export function requestFor(entry: HubTreeEntry): FileDownloadSpec {
  const spec: FileDownloadSpec = { filename: entry.path, size: entrySize(entry) };
  const oid = entry.lfs && typeof entry.lfs === "object" ? entry.lfs.oid : undefined;
  if (typeof oid === "string") spec.sha256 = oid;
  return spec;
}

/** The name the file gets in the save folder. */
function localName(spec: FileDownloadSpec): string {
  return spec.rename_to ?? spec.filename;
}

const FILE_EXISTS_PREFIX = "文件已存在";
const FILE_EXISTS_DETAIL = "File already exists: ";

/**
 * The clashing local name of a file-exists refusal, or null for any other failure. The native
 * side names the target by its local name; an older form named the full path, so a leading
 * download folder is taken off as well.
 */
export function clashNameOf(errorText: string, downloadDir: string): string | null {
  if (!errorText.startsWith(FILE_EXISTS_PREFIX)) return null;
  const at = errorText.indexOf(FILE_EXISTS_DETAIL);
  let name = at >= 0 ? errorText.slice(at + FILE_EXISTS_DETAIL.length) : errorText.slice(errorText.lastIndexOf(": ") + 2);
  if (downloadDir !== "" && name.startsWith(downloadDir)) {
    name = name.slice(downloadDir.length);
    if (name.startsWith("/") || name.startsWith("\\")) name = name.slice(1);
  }
  return name;
}

/**
 * The requests the native side had not started when it refused `clashName`: it works through
 * the batch by size (stable) and stops at the first existing target, so everything before that
 * one is already running. When the name is not found nothing is known to have started.
 */
export function notStarted(files: readonly FileDownloadSpec[], clashName: string): FileDownloadSpec[] {
  const ordered = files
    .map((f, i) => ({ f, i }))
    .sort((a, b) => a.f.size - b.f.size || a.i - b.i)
    .map((x) => x.f);
  const at = ordered.findIndex((f) => localName(f) === clashName);
  return at < 0 ? [...files] : ordered.slice(at);
}

/** The path of the clashing target, built the way the native side joins it. */
export function clashPath(downloadDir: string, clashName: string): string {
  const backslashes = downloadDir.includes("\\") && !downloadDir.includes("/");
  const sep = backslashes ? "\\" : "/";
  if (downloadDir.endsWith("/") || downloadDir.endsWith("\\")) return downloadDir + clashName;
  return downloadDir + sep + clashName;
}

/**
 * The next free-looking name: "model.gguf" -> "model (1).gguf", "model (1).gguf" ->
 * "model (2).gguf", "README" -> "README (1)". Only the last path segment is touched, so a
 * dotted folder ("v1.0/README") keeps its name.
 */
export function renamedName(clashName: string): string {
  const slash = Math.max(clashName.lastIndexOf("/"), clashName.lastIndexOf("\\"));
  const folder = clashName.slice(0, slash + 1);
  const base = clashName.slice(slash + 1);
  const dot = base.lastIndexOf(".");
  let stem = dot < 0 ? base : base.slice(0, dot);
  const ext = dot < 0 ? "" : base.slice(dot);
  const numbered = /\((\d+)\)\s*$/.exec(stem);
  if (numbered) stem = `${stem.slice(0, numbered.index)}(${Number(numbered[1]) + 1})`;
  else stem = `${stem} (1)`;
  return folder + stem + ext;
}

export function withRename(files: readonly FileDownloadSpec[], clashName: string): FileDownloadSpec[] {
  const renamed = renamedName(clashName);
  return files.map((f) => (localName(f) === clashName ? { ...f, rename_to: renamed } : f));
}

export function withoutClash(files: readonly FileDownloadSpec[], clashName: string): FileDownloadSpec[] {
  return files.filter((f) => localName(f) !== clashName);
}

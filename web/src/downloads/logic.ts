// The Downloads page's rules, kept apart from the views: the card's buttons and menu
// by status, the download link, the source of a retry and the folder it goes to.
import type { DownloadTask, TaskStatus } from "../lib/api";
import { HUB_BASE_URL, PUBLIC_MIRROR_URL } from "../lib/hub";

/** The fields of a task record that the page reads. */
export type CardTask = Pick<
  DownloadTask,
  "id" | "repo_id" | "filename" | "save_path" | "total_size" | "downloaded_size" | "speed" | "eta_secs" | "sha256_expected"
> & {
  /** A task status as the native side sends it; anything else is read as unknown. */
  status: TaskStatus | unknown;
};

export function isFailed(status: unknown): status is { Failed: string } {
  return typeof status === "object" && status !== null && "Failed" in status;
}

/** The text a Failed status holds, or null. */
export function failureText(status: unknown): string | null {
  if (!isFailed(status)) return null;
  const text = (status as { Failed: unknown }).Failed;
  return typeof text === "string" ? text : String(text ?? "");
}

export type SectionId = "active" | "paused" | "failed" | "completed";
export const SECTION_KEYS: Record<SectionId, string> = {
  active: "downloads.sectionActive",
  paused: "downloads.sectionPaused",
  failed: "downloads.sectionFailed",
  completed: "downloads.sectionCompleted",
};

/** 0 to 100, a whole number; halves round up. */
export function progressPercent(downloaded: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.round((downloaded / total) * 100));
}

interface SourceSettings {
  mirrorUrl: string;
  proxyEnabled: boolean;
}

// A mirror address typed with a trailing "/" names the same origin; dropping it keeps the
// link from doubling the "/" and lets the hub's own address count as the hub.
function trimBase(url: string): string {
  return url.replace(/\/+$/, "");
}

/**
 * The address the card's link and copy use: through a proxy always the hub itself. "The hub" is
 * the one the native side was configured with (`hub`), as it is for the downloads.
 */
export function downloadLink(s: SourceSettings, repoId: string, filename: string, hub: string = HUB_BASE_URL): string {
  const base = isOnHub(s) ? hub : trimBase(s.mirrorUrl);
  return `${base}/${repoId}/resolve/main/${filename}`;
}

export function isOnHub(s: SourceSettings): boolean {
  return !s.mirrorUrl || trimBase(s.mirrorUrl) === HUB_BASE_URL || s.proxyEnabled;
}

/** The source "Switch source" sends: the mirror when on the hub, else the hub. */
export function switchTarget(s: SourceSettings): string {
  return isOnHub(s) ? PUBLIC_MIRROR_URL : HUB_BASE_URL;
}

export type RetryKind = "retry" | "switch";

/** `mirrorUrl` of a retry: the current source, or the other one for "switch". */
export function retryMirror(kind: RetryKind, s: SourceSettings): string | null {
  if (kind === "switch") return switchTarget(s);
  if (s.proxyEnabled) return null;
  return s.mirrorUrl ? s.mirrorUrl : null;
}

/**
 * Where a retry puts the file again. The batch joins `saveDir` with the repository path, so the
 * folder is `save_path` less that path; a task whose file was saved under another local name
 * (a rename at start) gets that name back as `rename_to`.
 */
export function retryTarget(savePath: string, filename: string): { saveDir: string; renameTo: string | null } {
  if (filename && savePath.endsWith(`/${filename}`)) {
    const dir = savePath.slice(0, savePath.length - filename.length - 1);
    return { saveDir: dir === "" ? "/" : dir, renameTo: null };
  }
  const slash = savePath.lastIndexOf("/");
  const cut = slash >= 0 ? slash : savePath.lastIndexOf("\\");
  if (cut < 0) return { saveDir: "", renameTo: null };
  const name = savePath.slice(cut + 1);
  return { saveDir: cut === 0 ? savePath.slice(0, 1) : savePath.slice(0, cut), renameTo: name && name !== filename ? name : null };
}

export type CardButton = "pause" | "cancel" | "retry" | "switch" | "resume" | "openFolder";

/** The card's buttons, in their order, for a status (and the card's resuming flag). */
export function cardButtons(status: unknown, resuming: boolean): CardButton[] {
  const out: CardButton[] = [];
  if (status === "Downloading") out.push("pause");
  if (status === "Downloading" || status === "Verifying") out.push("cancel");
  if (isFailed(status)) out.push("retry", "switch");
  if (status === "Paused" || resuming) out.push("resume");
  if (status === "Completed") out.push("openFolder");
  return out;
}

export type CardMenuItem = "openFile" | "openFolder" | "fileDetails" | "copyFileName" | "copyDownloadLink" | "redownload" | "cancelTask" | "-";

/** The card's context menu for a status; "-" is a separator. */
export function cardMenu(status: unknown): CardMenuItem[] {
  if (status === "Completed") return ["openFile", "openFolder", "-", "fileDetails", "copyFileName", "copyDownloadLink", "-", "redownload"];
  if (status === "Downloading" || status === "Verifying" || status === "Pending") return ["fileDetails", "copyFileName", "-", "cancelTask"];
  if (status === "Paused") return ["fileDetails", "copyFileName"];
  if (isFailed(status)) return ["fileDetails", "copyFileName", "-", "redownload", "cancelTask"];
  return ["fileDetails", "copyFileName"];
}

export type BadgeVariant = "default" | "secondary" | "outline" | "destructive";

/** The status badge's text key and variant; none for a status without a badge. */
export function statusBadge(status: unknown): { key: string; variant: BadgeVariant; verifying?: boolean } | null {
  if (isFailed(status)) return { key: "status.failed", variant: "destructive" };
  switch (status) {
    case "Downloading":
      return { key: "status.downloading", variant: "default" };
    case "Paused":
      return { key: "status.paused", variant: "secondary" };
    case "Verifying":
      return { key: "status.verifying", variant: "secondary", verifying: true };
    case "Completed":
      return { key: "status.completed", variant: "outline" };
    case "Pending":
      return { key: "status.pending", variant: "secondary" };
    default:
      return null;
  }
}

/**
 * The name the card shows: the file's name on disk. A file started under its repository path
 * has that path; one renamed at start ("model (1).gguf") has the new name, in the repository
 * path's folders (a rename keeps them). Without a save path, the repository path.
 */
export function diskName(filename: string, savePath: string): string {
  if (!savePath || savePath === filename || savePath.endsWith(`/${filename}`) || savePath.endsWith(`\\${filename}`)) return filename;
  const cut = Math.max(savePath.lastIndexOf("/"), savePath.lastIndexOf("\\"));
  const base = savePath.slice(cut + 1);
  const slash = filename.lastIndexOf("/");
  const folders = slash >= 0 ? filename.slice(0, slash + 1) : "";
  const parent = savePath.slice(0, cut + 1).replace(/\\/g, "/");
  return folders && parent.endsWith(`/${folders}`) ? folders + base : base;
}

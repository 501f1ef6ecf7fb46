// One batch start and what becomes of its answer. Kept apart from the table so the whole road
// (refusals, the duplicate dialog's three answers) can be driven without a window.
import { deleteModels, startDownloadBatch, type FileDownloadSpec } from "../lib/api";
import { HUB_BASE_URL } from "../lib/hub";
import { clashNameOf, clashPath, notStarted, withoutClash, withRename } from "./downloadPlan";
import { rejectionJson, rejectionMessage } from "../lib/errors";

export interface BatchTarget {
  repoId: string;
  downloadDir: string;
  /** The stored mirror address. */
  mirrorUrl: string;
  hfToken: string;
}

export type StartOutcome =
  | { kind: "nothing" }
  | { kind: "noDownloadDir" }
  | { kind: "started"; taskIds: string[] }
  /** A target exists: `pending` are the requests the native side had not started yet. */
  | { kind: "clash"; clashName: string; pending: FileDownloadSpec[] }
  | { kind: "failed"; text: string };

/** The text of a rejection; null when it carries none. */
function failureText(reason: unknown): string | null {
  return rejectionMessage(reason) ?? rejectionJson(reason);
}

export async function runBatch(target: BatchTarget, files: FileDownloadSpec[], unknownError: string): Promise<StartOutcome> {
  if (files.length === 0) return { kind: "nothing" };
  if (target.downloadDir === "") return { kind: "noDownloadDir" };
  // The hub's own address goes as "no mirror", so the native side's hub address (which a
  // private endpoint may replace) serves the files, as it served the listing.
  const mirrorUrl = target.mirrorUrl === "" || target.mirrorUrl === HUB_BASE_URL ? null : target.mirrorUrl;
  try {
    const taskIds = await startDownloadBatch({
      repoId: target.repoId,
      files,
      saveDir: target.downloadDir,
      mirrorUrl,
      token: target.hfToken === "" ? null : target.hfToken,
    });
    return { kind: "started", taskIds: Array.isArray(taskIds) ? taskIds : [] };
  } catch (reason) {
    console.error("[FRONTEND] start_download_batch error:", reason);
    const text = failureText(reason) ?? unknownError;
    const clashName = clashNameOf(text, target.downloadDir);
    if (clashName !== null) return { kind: "clash", clashName, pending: notStarted(files, clashName) };
    return { kind: "failed", text };
  }
}

export type DuplicateChoice = "overwrite" | "rename" | "skip";

/**
 * The list to send again after the user's answer to a clash; null when nothing is left.
 * Overwrite first removes exactly the clashing target; a failed removal is only logged (the
 * command then refuses again and the dialog comes back).
 */
export async function resolveClash(
  downloadDir: string,
  choice: DuplicateChoice,
  clashName: string,
  pending: FileDownloadSpec[],
): Promise<FileDownloadSpec[] | null> {
  if (choice === "overwrite") {
    try {
      await deleteModels([clashPath(downloadDir, clashName)]);
    } catch (e) {
      console.error("Delete file for overwrite failed:", e);
    }
    return pending;
  }
  if (choice === "rename") return withRename(pending, clashName);
  const left = withoutClash(pending, clashName);
  return left.length > 0 ? left : null;
}

// Import of an unfinished download from its side file, or of those a batch's queue journal records,
// chosen in the file dialog.
import type { TFunction } from "i18next";
import { importUnfinishedDownload as importSideFile } from "../lib/api";
import { dialog } from "../lib/bridge";
import { toast } from "../stores/toastStore";
import { loadDownloadTasks, useDownloadStore } from "../stores/downloadStore";
import { isolate } from "../lib/bidi";
import { rejectionFailure } from "../lib/errors";

/** The imported download's name: the task's, once listed, else that of the file chosen. */
function importedName(taskId: string, metaPath: string): string {
  return listedTaskName(taskId) ?? metaPath.replace(/^.*\//, "");
}

/** The name of a listed task, for a refusal that names only its id. */
function listedTaskName(taskId: string): string | null {
  return useDownloadStore.getState().tasks.get(taskId)?.filename || null;
}

export async function importUnfinishedDownload(t: TFunction, setPage: (page: string) => void): Promise<void> {
  try {
    const chosen = await dialog.open({
      title: t("menu.importUnfinished"),
      filters: [{ name: "Part Meta", extensions: ["meta", "queue"] }],
      directory: false,
      multiple: false,
    });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    const taskId = await importSideFile(path);
    if (typeof taskId === "string" && taskId !== "") {
      setPage("downloads");
      // The paused event already went out; loading the list makes sure the card shows even if
      // the event arrived before the list was listening, and names the file for the toast.
      await loadDownloadTasks();
      toast({ description: t("menu.imported", { filename: isolate(importedName(taskId, path)) }), duration: 3000 });
    }
  } catch (e) {
    toast({ variant: "destructive", description: rejectionFailure(e, t("menu.importFailed"), undefined, listedTaskName), duration: 3000 });
  }
}

// Import of an unfinished download from its side file, chosen in the file dialog.
import type { TFunction } from "i18next";
import { importUnfinishedDownload as importSideFile } from "../lib/api";
import { dialog } from "../lib/bridge";
import { toast } from "../stores/toastStore";
import { loadDownloadTasks } from "../stores/downloadStore";
import { errorText } from "../lib/errors";
import { shownText } from "../lib/bidi";

export async function importUnfinishedDownload(t: TFunction, setPage: (page: string) => void): Promise<void> {
  try {
    const chosen = await dialog.open({
      title: t("menu.importUnfinished"),
      filters: [{ name: "Part Meta", extensions: ["meta"] }],
      directory: false,
      multiple: false,
    });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    const taskId = await importSideFile(path);
    if (typeof taskId === "string" && taskId !== "") {
      setPage("downloads");
      toast({ description: `${t("menu.importUnfinished")} \u2014 ${taskId.slice(0, 8)}`, duration: 3000 });
      // The paused event already went out; loading the list makes sure the card shows even if
      // the event arrived before the list was listening.
      await loadDownloadTasks();
    }
  } catch (e) {
    toast({ variant: "destructive", description: shownText(errorText(e, t("menu.importFailed"))), duration: 3000 });
  }
}

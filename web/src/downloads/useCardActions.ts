// A download card's actions on its task (pause, cancel, resume, retry, open, delete) and the
// state they drive (resuming, retrying, the delete dialog, the file details).
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { cancelDownload, deleteModels, openDirectory, openFile, pauseDownload, resumeDownload, startDownloadBatch, type FileDownloadSpec } from "../lib/api";
import { failureMessage, finishedElsewhere } from "../lib/errors";
import { copyText } from "../lib/clipboard";
import { useMounted } from "../lib/useMounted";
import { useSettingsStore } from "../stores/settingsStore";
import { toast, toastFailure } from "../stores/toastStore";
import { dropUnlistedTask, loadDownloadTasks, useDownloadStore } from "../stores/downloadStore";
import { useConfiguredHub } from "../stores/configuredHub";
import { downloadLink, retryMirror, retryTarget, type CardTask, type RetryKind } from "./logic";

/** Runs one of the card's commands; a refusal reaches the user as a toast with the native text. */
function run(title: string, name: string, command: () => Promise<unknown>) {
  command().catch((e) => {
    console.error(`${name} failed:`, e);
    toastFailure(title, e);
  });
}

/** A refusal saying another copy of the program finished the file: the native side has dropped
 * the task, so its card goes now, and the user is told why. False for any other refusal. */
function droppedAsFinished(id: string, e: unknown, t: (key: string, values?: Record<string, unknown>) => string): boolean {
  const text = finishedElsewhere(e, t);
  if (text === null) return false;
  dropUnlistedTask(id);
  toast({ description: text, duration: 4000 });
  return true;
}

export const copy = (text: string) => copyText(text).catch((e) => console.error("Copy failed:", e));

/** The task's download link as the settings and the configured hub stand now. */
export const copyLink = (task: CardTask) => copy(downloadLink(useSettingsStore.getState(), task.repo_id, task.filename, useConfiguredHub.getState().url));

export function useCardActions(task: CardTask | null | undefined) {
  const { t } = useTranslation();
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [retrying, setRetrying] = useState(false);
  const [resuming, setResuming] = useState(false);
  const [details, setDetails] = useState({ open: false, path: "" });
  const mounted = useMounted();
  const lastStatus = useRef<unknown>(task?.status);

  const status = task?.status;
  // The first change of status after a Resume click, to anything but Paused, ends "Resuming...".
  useEffect(() => {
    if (resuming && status !== lastStatus.current && status !== "Paused") setResuming(false);
    lastStatus.current = status;
  }, [status, resuming]);

  // The actions are only reached from a drawn card, which has its task.
  const id = task?.id ?? "";
  const pause = () => run(t("downloadCard.pause"), "pause_download", () => pauseDownload(id));
  const cancel = () => run(t("downloadCard.cancel"), "cancel_download", () => cancelDownload(id));

  const resume = () => {
    setResuming(true);
    resumeDownload(id).catch((e) => {
      if (mounted.current) setResuming(false);
      if (droppedAsFinished(id, e, t)) return;
      toast({
        description: typeof e === "string" ? failureMessage(e, t) : t("duplicate.queueFull"),
        variant: "destructive",
        duration: 4000,
      });
    });
  };

  // Retry, Redownload and Switch source: the card stays until the new task exists, so a
  // refused start (the file already there, no folder) leaves it in place with the reason.
  const retry = async (kind: RetryKind) => {
    if (!task) return;
    const { mirrorUrl, proxyEnabled, hfToken } = useSettingsStore.getState();
    setRetrying(true);
    try {
      await cancelDownload(task.id).catch(() => {});
      const { saveDir, renameTo } = retryTarget(task.save_path, task.filename);
      const file: FileDownloadSpec = { filename: task.filename, size: task.total_size };
      if (renameTo) file.rename_to = renameTo;
      // The digest of the first start: a file that failed its check fails it again.
      if (typeof task.sha256_expected === "string") file.sha256 = task.sha256_expected;
      const ids = await startDownloadBatch({
        repoId: task.repo_id,
        files: [file],
        saveDir,
        mirrorUrl: retryMirror(kind, { mirrorUrl, proxyEnabled }),
        token: hfToken ? hfToken : null,
      });
      const fresh = (Array.isArray(ids) ? ids : []).filter((id): id is string => typeof id === "string");
      // The old card goes only once the new task is in the store (its record from the native
      // list, so the new card carries the name and folder from the start).
      const held = () => fresh.every((id) => useDownloadStore.getState().tasks.has(id));
      for (let i = 0; i < 3 && !held(); i++) await loadDownloadTasks();
      const store = useDownloadStore.getState();
      store.removeTask(task.id);
    } catch (e) {
      if (droppedAsFinished(task.id, e, t)) return;
      console.error("Retry failed:", e);
      toastFailure(t("downloadCard.retry"), e);
    } finally {
      if (mounted.current) setRetrying(false);
    }
  };

  const savePath = task?.save_path ?? "";
  const openFolder = () => {
    if (!savePath) return;
    openDirectory(savePath).catch((e) => {
      console.error("Open folder failed:", e);
      toastFailure(t("downloadCard.failedOpenFolder"), e, 3000);
    });
  };
  const openWithApp = () => {
    if (!savePath) return;
    openFile(savePath).catch((e) => {
      console.error("Open file failed:", e);
      toastFailure(t("downloadCard.failedOpenFile"), e, 3000);
    });
  };
  const showDetails = () => {
    if (savePath) setDetails({ open: true, path: savePath });
  };

  const removeFromList = () => {
    useDownloadStore.getState().removeTask(id);
    setDeleteOpen(false);
  };
  const deleteFile = async () => {
    if (savePath) {
      await deleteModels([savePath]).catch((e) => {
        console.error("Delete failed:", e);
        toastFailure(t("downloadCard.deleteFile"), e);
      });
    }
    useDownloadStore.getState().removeTask(id);
    if (mounted.current) setDeleteOpen(false);
  };

  return {
    resuming,
    retrying,
    deleteOpen,
    setDeleteOpen,
    details,
    setDetails,
    pause,
    cancel,
    resume,
    retry,
    openFolder,
    openWithApp,
    showDetails,
    removeFromList,
    deleteFile,
  };
}

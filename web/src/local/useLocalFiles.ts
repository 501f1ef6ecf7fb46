// The Local page's state and actions: the scan of the download folder, and what the user does
// to its files (delete, rename, move, open).
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { deleteModels, moveFile, openDirectory, openFile, renameModel, scanLocalModels } from "../lib/api";
import { shownText } from "../lib/bidi";
import { failureMessage, rejectionMessage } from "../lib/errors";
import { toastFailure } from "../stores/toastStore";
import { invalidNewName, moveTargetTaken, type LocalModel } from "./logic";

/** The model files of `baseDir`, scanned at the start, on a new folder and on `scan()`. */
export function useLocalScan(baseDir: string) {
  const { t } = useTranslation();
  const [models, setModels] = useState<LocalModel[]>([]);
  const [loading, setLoading] = useState(false);

  // Scans may overlap (a refresh after a delete, a new folder); only the newest one's answer
  // is kept, so an older listing can never replace a newer one.
  const scanSeq = useRef(0);
  const baseRef = useRef(baseDir);
  baseRef.current = baseDir;
  const scan = useCallback(() => {
    const seq = ++scanSeq.current;
    setLoading(true);
    scanLocalModels(baseRef.current).then(
      (list) => {
        if (seq !== scanSeq.current) return;
        setModels(Array.isArray(list) ? list : []);
        setLoading(false);
      },
      (e) => {
        if (seq !== scanSeq.current) return;
        console.error("Scan failed:", e);
        setModels([]);
        setLoading(false);
        toastFailure(t("local.refresh"), e);
      },
    );
  }, [t]);

  useEffect(() => {
    scan();
  }, [baseDir, scan]);

  return { models, loading, scan };
}

/** The rename and move dialogs and the commands on files; each change scans the folder again. */
export function useLocalActions(models: readonly LocalModel[], scan: () => void) {
  const { t } = useTranslation();
  const [rename, setRename] = useState({ open: false, path: "", oldName: "", value: "", error: "" });
  const [move, setMove] = useState({ open: false, source: "", value: "" });

  /** Deletes `paths`; true when all of them went. */
  const deletePaths = async (paths: string[]): Promise<boolean> => {
    if (paths.length === 0) return false;
    let done = false;
    try {
      await deleteModels(paths);
      done = true;
    } catch (e) {
      console.error("Delete failed:", e);
      toastFailure(t("local.delete"), e);
    }
    // Also after a failure: the files before the failing one are gone.
    scan();
    return done;
  };

  const openRename = (m: LocalModel) => setRename({ open: true, path: m.path, oldName: m.name, value: shownText(m.name), error: "" });
  const openMove = (m: LocalModel) => setMove({ open: true, source: m.path, value: "" });

  const confirmRename = async () => {
    const value = rename.value;
    // The field starts with the name as shown (direction controls made visible): unchanged, it
    // renames nothing.
    if (value === "" || value === rename.oldName || value === shownText(rename.oldName)) {
      setRename((r) => ({ ...r, open: false }));
      return;
    }
    // A refused name stays in the field with the reason under it, to be mended there.
    const refusal = invalidNewName(value);
    if (refusal) {
      setRename((r) => ({ ...r, error: failureMessage(refusal) }));
      return;
    }
    try {
      await renameModel(rename.path, value);
      scan();
    } catch (e) {
      console.error("Rename failed:", e);
      setRename((r) => ({ ...r, error: failureMessage(rejectionMessage(e) ?? String(e)) }));
      return;
    }
    setRename((r) => ({ ...r, open: false }));
  };

  const confirmMove = async () => {
    const destination = move.value;
    if (destination === "") return;
    const refusal = moveTargetTaken(models, move.source, destination);
    if (refusal) {
      toastFailure(t("contextMenu.moveFileTo"), refusal);
      return;
    }
    try {
      await moveFile(move.source, destination);
      scan();
    } catch (e) {
      console.error("Move file failed:", e);
      toastFailure(t("contextMenu.moveFileTo"), e);
    }
    setMove((m) => ({ ...m, open: false }));
  };

  // open_file opens a folder itself in the file manager (open_directory would show its parent).
  const openFolder = (folder: string) =>
    openFile(folder).catch((e) => {
      console.error("Open directory failed:", e);
      toastFailure(t("downloadCard.failedOpenFolder"), e);
    });
  const openWithApp = (path: string) =>
    openFile(path).catch((e) => {
      console.error("Open file failed:", e);
      toastFailure(t("downloadCard.failedOpenFile"), e);
    });
  const showInFolder = (path: string) =>
    openDirectory(path).catch((e) => {
      console.error("Open folder failed:", e);
      toastFailure(t("downloadCard.failedOpenFolder"), e);
    });

  return { rename, setRename, move, setMove, openRename, openMove, confirmRename, confirmMove, deletePaths, openFolder, openWithApp, showInFolder };
}

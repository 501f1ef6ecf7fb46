// The file table's download start: the batch, its refusals, and the duplicate dialog's answer.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import type { FileDownloadSpec } from "../lib/api";
import { classifyFailure, failureDetail, failureMessage } from "../lib/errors";
import { useSettingsStore } from "../stores/settingsStore";
import { toast } from "../stores/toastStore";
import { resolveClash, runBatch, type DuplicateChoice } from "./startDownload";

export function useBatchStart(repoId: string, mirrorUrl: string, onStarted: (taskIds: string[]) => void) {
  const { t } = useTranslation();
  const downloadDir = useSettingsStore((s) => s.downloadDir);
  const hfToken = useSettingsStore((s) => s.hfToken);
  const [starting, setStarting] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [clashName, setClashName] = useState("");
  const [pendingFiles, setPendingFiles] = useState<FileDownloadSpec[]>([]);

  const closeDialog = () => {
    setDialogOpen(false);
    setClashName("");
    setPendingFiles([]);
  };

  const startDownload = async (requests: FileDownloadSpec[]) => {
    if (requests.length === 0) return;
    if (downloadDir === "") {
      toast({ description: t("fileTable.downloadDirRequired"), variant: "destructive" });
      return;
    }
    setStarting(true);
    try {
      const outcome = await runBatch({ repoId, downloadDir, mirrorUrl, hfToken }, requests, t("fileTable.unknownError"));
      if (outcome.kind === "started") {
        onStarted(outcome.taskIds);
      } else if (outcome.kind === "clash") {
        setClashName(outcome.clashName);
        setPendingFiles(outcome.pending);
        setDialogOpen(true);
      } else if (outcome.kind === "failed") {
        // The title already says the download failed: a failure of that class adds only its detail.
        const failure = classifyFailure(outcome.text);
        const description =
          failure?.kind === "downloadFailed" ? (failure.detail === "" ? undefined : failureDetail(failure.detail, t)) : failureMessage(outcome.text, t);
        toast({ title: t("fileTable.downloadFailed"), description, variant: "destructive" });
      }
    } finally {
      setStarting(false);
    }
  };

  const onChoice = async (choice: DuplicateChoice) => {
    const name = clashName;
    const pending = pendingFiles;
    closeDialog();
    const next = await resolveClash(downloadDir, choice, name, pending);
    if (next === null) {
      toast({ description: t("fileTable.noRemainingFiles"), duration: 3000 });
      return;
    }
    await startDownload(next);
  };

  return { starting, dialogOpen, clashName, closeDialog, startDownload, onChoice };
}

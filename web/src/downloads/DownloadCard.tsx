// One download task: status, progress, the buttons of its status, its context menu and the
// delete dialog.
import { memo, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { useTranslation } from "react-i18next";
import {
  Copy,
  FileText,
  FolderOpen,
  Globe,
  Info,
  Link2,
  Loader2,
  Pause,
  Play,
  RefreshCw,
  RotateCcw,
  Shield,
  Trash2,
  X,
} from "lucide-react";
import { Badge } from "../components/ui/badge";
import { Button } from "../components/ui/button";
import { Card, CardContent } from "../components/ui/card";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "../components/ui/dialog";
import { ContextMenu, type ContextMenuItem } from "../components/ContextMenu";
import { FileDetailsDialog } from "../local/FileDetailsDialog";
import { invoke } from "../lib/bridge";
import { shownText } from "../lib/bidi";
import { copyText } from "../lib/clipboard";
import { formatBytes, formatEta, formatSpeed } from "../lib/format";
import { useSettingsStore } from "../stores/settingsStore";
import { useConfiguredHub } from "./configuredHub";
import { toast } from "../stores/toastStore";
import { loadDownloadTasks, useDownloadStore } from "../stores/downloadStore";
import {
  cardButtons,
  cardMenu,
  diskName,
  downloadLink,
  failureText,
  isFailed,
  isOnHub,
  progressPercent,
  rejectionText,
  retryMirror,
  retryTarget,
  statusBadge,
  type CardTask,
  type RetryKind,
} from "./logic";

const PURPLE = "#ac4bff";

function fail(title: string, e: unknown, duration = 4000) {
  toast({ title, description: shownText(rejectionText(e) ?? String(e)), variant: "destructive", duration });
}

/** Runs one of the card's commands; a refusal reaches the user as a toast with the native text. */
function run(title: string, name: string, args: Record<string, unknown>) {
  invoke(name, args).catch((e) => {
    console.error(`${name} failed:`, e);
    fail(title, e);
  });
}

function progressColour(status: unknown): string {
  if (status === "Paused") return "var(--text-muted)";
  if (isFailed(status)) return "var(--error)";
  if (status === "Completed") return "var(--success)";
  return "var(--accent)";
}

export interface DownloadCardProps {
  task: CardTask | null | undefined;
}

function DownloadCardView({ task }: DownloadCardProps) {
  const { t } = useTranslation();
  const mirrorUrl = useSettingsStore((s) => s.mirrorUrl);
  const proxyEnabled = useSettingsStore((s) => s.proxyEnabled);
  const hfToken = useSettingsStore((s) => s.hfToken);
  const hub = useConfiguredHub((s) => s.url);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [retrying, setRetrying] = useState(false);
  const [resuming, setResuming] = useState(false);
  const [menu, setMenu] = useState<{ visible: boolean; x: number; y: number }>({ visible: false, x: 0, y: 0 });
  const [details, setDetails] = useState({ open: false, path: "" });
  const mounted = useRef(true);
  const lastStatus = useRef<unknown>(task?.status);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const status = task?.status;
  // The first change of status after a Resume click, to anything but Paused, ends "Resuming...".
  useEffect(() => {
    if (resuming && status !== lastStatus.current && status !== "Paused") setResuming(false);
    lastStatus.current = status;
  }, [status, resuming]);

  if (!task || typeof task !== "object") return null;

  const settings = { mirrorUrl, proxyEnabled };
  const link = downloadLink(settings, task.repo_id, task.filename, hub);
  // The file on disk, which a rename at start made differ from the repository's name.
  const name = diskName(task.filename, task.save_path);
  const shownName = shownText(name);
  const shownLink = shownText(link);
  const onHub = isOnHub(settings);
  // A completed file holds every byte, whatever the last (throttled) progress event said.
  const downloaded = status === "Completed" ? Math.max(task.downloaded_size, task.total_size) : task.downloaded_size;
  const percent = progressPercent(downloaded, task.total_size);
  const verifying = status === "Verifying";
  const failure = failureText(status);
  const badge = statusBadge(status);
  const buttons = cardButtons(status, resuming);

  const copy = (text: string) => copyText(text).catch((e) => console.error("Copy failed:", e));
  const copyLink = () => copy(downloadLink(useSettingsStore.getState(), task.repo_id, task.filename, useConfiguredHub.getState().url));

  const pause = () => run(t("downloadCard.pause"), "pause_download", { taskId: task.id });
  const cancel = () => run(t("downloadCard.cancel"), "cancel_download", { taskId: task.id });

  const resume = () => {
    setResuming(true);
    invoke("resume_download", { taskId: task.id }).catch((e) => {
      toast({
        description: typeof e === "string" ? shownText(e) : t("duplicate.queueFull"),
        variant: "destructive",
        duration: 4000,
      });
      if (mounted.current) setResuming(false);
    });
  };

  // Retry, Redownload and Switch source: the card stays until the new task exists, so a
  // refused start (the file already there, no folder) leaves it in place with the reason.
  const retry = async (kind: RetryKind) => {
    setRetrying(true);
    try {
      await invoke("cancel_download", { taskId: task.id }).catch(() => {});
      const { saveDir, renameTo } = retryTarget(task.save_path, task.filename);
      const file: Record<string, unknown> = { filename: task.filename, size: task.total_size };
      if (renameTo) file.rename_to = renameTo;
      // The digest of the first start: a file that failed its check fails it again.
      if (typeof task.sha256_expected === "string") file.sha256 = task.sha256_expected;
      const ids = await invoke<string[]>("start_download_batch", {
        repoId: task.repo_id,
        files: [file],
        saveDir,
        mirrorUrl: retryMirror(kind, settings),
        token: hfToken ? hfToken : null,
      });
      const fresh = (Array.isArray(ids) ? ids : []).filter((id): id is string => typeof id === "string");
      // The old card goes only once the new task is in the store (its record from the native
      // list, so the new card carries the name and folder from the start).
      const held = () => fresh.every((id) => id in useDownloadStore.getState().tasks);
      for (let i = 0; i < 3 && !held(); i++) await loadDownloadTasks();
      const store = useDownloadStore.getState();
      store.removeTask(task.id);
    } catch (e) {
      console.error("Retry failed:", e);
      fail(t("downloadCard.retry"), e);
    } finally {
      if (mounted.current) setRetrying(false);
    }
  };

  const openFolder = () => {
    if (!task.save_path) return;
    invoke("open_directory", { path: task.save_path }).catch((e) => {
      console.error("Open folder failed:", e);
      fail(t("downloadCard.failedOpenFolder"), e, 3000);
    });
  };
  const openFile = () => {
    if (!task.save_path) return;
    invoke("open_file", { path: task.save_path }).catch((e) => {
      console.error("Open file failed:", e);
      fail(t("downloadCard.failedOpenFile"), e, 3000);
    });
  };

  const removeFromList = () => {
    useDownloadStore.getState().removeTask(task.id);
    setDeleteOpen(false);
  };
  const deleteFile = async () => {
    if (task.save_path) {
      await invoke("delete_models", { paths: [task.save_path] }).catch((e) => {
        console.error("Delete failed:", e);
        fail(t("downloadCard.deleteFile"), e);
      });
    }
    useDownloadStore.getState().removeTask(task.id);
    if (mounted.current) setDeleteOpen(false);
  };

  const onContextMenu = (e: ReactMouseEvent) => {
    e.preventDefault();
    setMenu({ visible: true, x: e.clientX, y: e.clientY });
  };

  // Built only while the menu is open: a page of cards would otherwise look up every entry's
  // text at each render.
  const menuItems = (): ContextMenuItem[] => cardMenu(status).map((id): ContextMenuItem => {
    switch (id) {
      case "-":
        return { label: "", separator: true };
      case "openFile":
        return { label: t("contextMenu.openFile"), icon: <FileText size={14} />, onClick: openFile };
      case "openFolder":
        return { label: t("contextMenu.openFolder"), icon: <FolderOpen size={14} />, onClick: openFolder };
      case "fileDetails":
        return {
          label: t("contextMenu.fileDetails"),
          icon: <Info size={14} />,
          onClick: () => task.save_path && setDetails({ open: true, path: task.save_path }),
        };
      case "copyFileName":
        return { label: t("contextMenu.copyFileName"), icon: <Copy size={14} />, onClick: () => copy(name) };
      case "copyDownloadLink":
        return {
          label: t("contextMenu.copyDownloadLink"),
          icon: <Link2 size={14} />,
          onClick: copyLink,
        };
      case "redownload":
        return { label: t("contextMenu.redownload"), icon: <RotateCcw size={14} />, onClick: () => void retry("retry") };
      case "cancelTask":
        return { label: t("contextMenu.cancelTask"), icon: <X size={14} />, danger: true, onClick: cancel };
    }
  });

  const small = "h-7 text-xs [&_svg]:size-3";

  return (
    <Card
      data-testid="download-card"
      data-task-id={task.id}
      data-status={failure !== null ? "Failed" : String(status)}
      onContextMenu={onContextMenu}
      style={
        verifying ? { borderColor: `${PURPLE}80`, boxShadow: "0 0 12px rgba(168, 85, 247, 0.15)" } : undefined
      }
    >
      <CardContent className="p-4">
        <div className="flex items-start gap-3">
          <div className="min-w-0 flex-1">
            <div className="flex min-w-0 items-center gap-2">
              <span className="truncate text-[14px] font-medium" dir="ltr" title={shownName} data-testid="card-filename">
                {shownName}
              </span>
              {badge ? (
                <Badge
                  variant={badge.variant}
                  data-testid="card-status"
                  className={badge.verifying ? "h-5 shrink-0 animate-pulse text-[10px]" : "h-5 shrink-0 text-[10px]"}
                  style={badge.verifying ? { color: PURPLE, background: `${PURPLE}33` } : undefined}
                >
                  {t(badge.key)}
                </Badge>
              ) : null}
            </div>
            <div className="truncate text-[11px] text-muted-foreground">
              <bdi dir="ltr">{shownText(task.repo_id)}</bdi>
            </div>
          </div>
          <div className="flex max-w-[240px] min-w-0 flex-col items-end text-end">
            <span className="max-w-full truncate text-[11px] font-medium" dir="ltr" title={shownName}>
              {shownName}
            </span>
            <span
              role="button"
              tabIndex={0}
              data-testid="card-link"
              className="max-w-full cursor-pointer truncate text-[10px] text-muted-foreground hover:text-[var(--accent)]"
              dir="ltr"
              title={shownLink}
              onClick={copyLink}
            >
              {shownLink}
            </span>
          </div>
          <Button
            variant="ghost"
            size="icon"
            aria-label={t("downloadCard.deleteTitle")}
            data-testid="card-delete"
            className="size-6 shrink-0 opacity-50 hover:opacity-100 [&_svg]:size-3.5"
            onClick={() => setDeleteOpen(true)}
          >
            <Trash2 />
          </Button>
        </div>

        {!verifying ? (
          <div className="mt-3">
            <div className="flex items-center gap-2">
              <div className="h-2 flex-1 overflow-hidden rounded-full" style={{ background: "var(--bg-hover)" }}>
                <div
                  className="h-full rounded-full transition-[width] duration-300 ease-out"
                  data-testid="card-bar"
                  style={{
                    width: `${percent}%`,
                    background: progressColour(status),
                    opacity: status === "Paused" ? 0.5 : 1,
                  }}
                />
              </div>
              <span className="w-10 text-end text-[11px] tabular-nums" data-testid="card-percent">
                {percent}%
              </span>
            </div>
            <div className="mt-1 flex flex-wrap gap-3 text-[11px] text-muted-foreground" data-testid="card-sizes">
              <span dir="ltr">
                {formatBytes(downloaded)} / {formatBytes(task.total_size)}
              </span>
              {task.speed > 0 ? (
                <span dir="ltr" style={{ color: "var(--accent)", opacity: 0.7 }} data-testid="card-speed">
                  {formatSpeed(Math.round(task.speed))}
                </span>
              ) : null}
              {task.eta_secs != null && task.eta_secs !== 0 ? <span dir="ltr">ETA {formatEta(task.eta_secs)}</span> : null}
              {status === "Completed" ? (
                <span className="font-medium" style={{ color: "var(--success)" }}>
                  {t("downloadCard.completed")}
                </span>
              ) : null}
            </div>
          </div>
        ) : null}

        {buttons.length > 0 ? (
          <div className="mt-3 flex flex-wrap gap-1.5">
            {buttons.map((b) => {
              switch (b) {
                case "pause":
                  return (
                    <Button key={b} variant="outline" size="sm" className={small} onClick={pause} data-testid="card-pause">
                      <Pause />
                      {t("downloadCard.pause")}
                    </Button>
                  );
                case "cancel":
                  return (
                    <Button
                      key={b}
                      variant="outline"
                      size="sm"
                      className={`${small} hover:text-[var(--error)]`}
                      style={{ color: "var(--error)" }}
                      onClick={cancel}
                      data-testid="card-cancel"
                    >
                      <X />
                      {t("downloadCard.cancel")}
                    </Button>
                  );
                case "retry":
                  return (
                    <Button key={b} size="sm" ripple className={small} disabled={retrying} onClick={() => void retry("retry")} data-testid="card-retry">
                      {retrying ? <Loader2 className="animate-spin" /> : <RefreshCw />}
                      {t("downloadCard.retry")}
                    </Button>
                  );
                case "switch":
                  return (
                    <Button
                      key={b}
                      variant="outline"
                      size="sm"
                      className={small}
                      disabled={retrying}
                      onClick={() => void retry("switch")}
                      data-testid="card-switch"
                    >
                      {proxyEnabled ? <Shield /> : <Globe />}
                      {onHub ? t("downloadCard.switchMirror") : t("downloadCard.switchOfficial")}
                    </Button>
                  );
                case "resume":
                  return (
                    <Button key={b} size="sm" ripple className={small} disabled={resuming} onClick={resume} data-testid="card-resume">
                      {resuming ? <Loader2 className="animate-spin" /> : <Play />}
                      {resuming ? t("downloadCard.resuming") : t("downloadCard.resume")}
                    </Button>
                  );
                case "openFolder":
                  return (
                    <Button key={b} variant="outline" size="sm" className={small} onClick={openFolder} data-testid="card-open-folder">
                      <FolderOpen />
                      {t("downloadCard.openFolder")}
                    </Button>
                  );
              }
            })}
          </div>
        ) : null}

        {failure !== null ? (
          <p className="mt-2 text-[11px] break-all" dir="auto" style={{ color: "var(--error)", opacity: 0.8 }} data-testid="card-error">
            {shownText(failure)}
          </p>
        ) : null}
      </CardContent>

      {menu.visible ? (
        <ContextMenu
          items={menuItems()}
          position={{ x: menu.x, y: menu.y }}
          onClose={() => setMenu((m) => ({ ...m, visible: false }))}
        />
      ) : null}

      {details.path ? (
        <FileDetailsDialog
          filePath={details.path}
          open={details.open}
          onOpenChange={(open) => setDetails((d) => ({ ...d, open }))}
        />
      ) : null}

      <Dialog open={deleteOpen} onOpenChange={setDeleteOpen}>
        <DialogContent
          data-testid="delete-dialog"
          style={{ background: "var(--bg-elevated)", border: "1px solid var(--border-default)", color: "var(--text-primary)" }}
        >
          <DialogHeader>
            <DialogTitle>{t("downloadCard.deleteTitle")}</DialogTitle>
            <DialogDescription style={{ color: "var(--text-muted)" }}>
              {t("downloadCard.deleteDescription")}{" "}
              <span className="font-medium" dir="ltr" style={{ color: "var(--text-primary)" }}>
                {shownName}
              </span>
            </DialogDescription>
          </DialogHeader>
          <div className="flex flex-col gap-2">
            <button
              type="button"
              data-testid="delete-remove"
              className="flex w-full items-center gap-3 rounded-[var(--radius-md)] p-3 text-start transition-colors hover:bg-[var(--bg-hover)]"
              style={{ border: "1px solid var(--border-default)" }}
              onClick={removeFromList}
            >
              <span className="flex size-9 shrink-0 items-center justify-center rounded-[var(--radius-md)]" style={{ background: "var(--bg-hover)" }}>
                <Trash2 size={16} />
              </span>
              <span className="flex flex-col">
                <span className="text-sm font-medium">{t("downloadCard.removeFromList")}</span>
                <span className="text-xs text-muted-foreground">{t("downloadCard.keepFile")}</span>
              </span>
            </button>
            <button
              type="button"
              data-testid="delete-file"
              className="flex w-full items-center gap-3 rounded-[var(--radius-md)] p-3 text-start transition-colors hover:bg-[var(--bg-hover)]"
              style={{ border: "1px solid var(--border-default)" }}
              onClick={() => void deleteFile()}
            >
              <span className="flex size-9 shrink-0 items-center justify-center rounded-[var(--radius-md)]" style={{ background: "var(--error-subtle)" }}>
                <Trash2 size={16} style={{ color: "var(--error)" }} />
              </span>
              <span className="flex flex-col">
                <span className="text-sm font-medium" style={{ color: "var(--error)" }}>
                  {t("downloadCard.deleteFile")}
                </span>
                <span className="text-xs text-muted-foreground">{t("downloadCard.deleteFileHint")}</span>
              </span>
            </button>
          </div>
        </DialogContent>
      </Dialog>
    </Card>
  );
}

/** Drawn again only when its own record changes, so a frame of progress redraws the few that moved. */
export const DownloadCard = memo(DownloadCardView);

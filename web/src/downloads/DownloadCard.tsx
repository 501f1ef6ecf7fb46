// One download task: status, progress, the buttons of its status, its context menu and the
// delete dialog.
import { memo, useState, type MouseEvent as ReactMouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { Copy, FileText, FolderOpen, Info, Link2, RotateCcw, Trash2, X } from "lucide-react";
import { Badge } from "../components/ui/badge";
import { Button } from "../components/ui/button";
import { Card, CardContent } from "../components/ui/card";
import { ContextMenu, type ContextMenuItem } from "../components/ContextMenu";
import { FileDetailsDialog } from "../components/FileDetailsDialog";
import { shownText } from "../lib/bidi";
import { failureMessage } from "../lib/errors";
import { useSettingsStore } from "../stores/settingsStore";
import { CardButtons } from "./CardButtons";
import { useConfiguredHub } from "../stores/configuredHub";
import { CardProgress } from "./CardProgress";
import { DeleteTaskDialog } from "./DeleteTaskDialog";
import { cardButtons, cardMenu, diskName, downloadLink, failureText, isOnHub, statusBadge, type CardTask } from "./logic";
import { copy, copyLink, useCardActions } from "./useCardActions";

export interface DownloadCardProps {
  task: CardTask | null | undefined;
}

function DownloadCardView({ task }: DownloadCardProps) {
  const { t } = useTranslation();
  const mirrorUrl = useSettingsStore((s) => s.mirrorUrl);
  const proxyEnabled = useSettingsStore((s) => s.proxyEnabled);
  const hub = useConfiguredHub((s) => s.url);
  const actions = useCardActions(task);
  const [menu, setMenu] = useState<{ visible: boolean; x: number; y: number }>({ visible: false, x: 0, y: 0 });

  if (!task || typeof task !== "object") return null;

  const status = task.status;
  const settings = { mirrorUrl, proxyEnabled };
  const link = downloadLink(settings, task.repo_id, task.filename, hub);
  // The file on disk, which a rename at start made differ from the repository's name.
  const name = diskName(task.filename, task.save_path);
  const shownName = shownText(name);
  const shownLink = shownText(link);
  const verifying = status === "Verifying";
  const failure = failureText(status);
  const badge = statusBadge(status);

  const onContextMenu = (e: ReactMouseEvent) => {
    e.preventDefault();
    setMenu({ visible: true, x: e.clientX, y: e.clientY });
  };

  // Built only while the menu is open: a page of cards would otherwise look up every entry's
  // text at each render.
  const menuItems = (): ContextMenuItem[] =>
    cardMenu(status).map((id): ContextMenuItem => {
      switch (id) {
        case "-":
          return { label: "", separator: true };
        case "openFile":
          return { label: t("contextMenu.openFile"), icon: <FileText size={14} />, onClick: actions.openWithApp };
        case "openFolder":
          return { label: t("contextMenu.openFolder"), icon: <FolderOpen size={14} />, onClick: actions.openFolder };
        case "fileDetails":
          return { label: t("contextMenu.fileDetails"), icon: <Info size={14} />, onClick: actions.showDetails };
        case "copyFileName":
          return { label: t("contextMenu.copyFileName"), icon: <Copy size={14} />, onClick: () => copy(name) };
        case "copyDownloadLink":
          return { label: t("contextMenu.copyDownloadLink"), icon: <Link2 size={14} />, onClick: () => copyLink(task) };
        case "redownload":
          return { label: t("contextMenu.redownload"), icon: <RotateCcw size={14} />, onClick: () => void actions.retry("retry") };
        case "cancelTask":
          return { label: t("contextMenu.cancelTask"), icon: <X size={14} />, danger: true, onClick: actions.cancel };
      }
    });

  return (
    <Card
      data-testid="download-card"
      data-task-id={task.id}
      data-status={failure !== null ? "Failed" : String(status)}
      onContextMenu={onContextMenu}
      verifying={verifying}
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
                  variant={badge.verifying ? "verifying" : badge.variant}
                  data-testid="card-status"
                  className={badge.verifying ? "h-5 shrink-0 animate-pulse text-[10px]" : "h-5 shrink-0 text-[10px]"}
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
              onClick={() => copyLink(task)}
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
            onClick={() => actions.setDeleteOpen(true)}
          >
            <Trash2 />
          </Button>
        </div>

        {!verifying ? <CardProgress task={task} /> : null}

        <CardButtons
          buttons={cardButtons(status, actions.resuming)}
          resuming={actions.resuming}
          retrying={actions.retrying}
          proxyEnabled={proxyEnabled}
          onHub={isOnHub(settings)}
          pause={actions.pause}
          cancel={actions.cancel}
          resume={actions.resume}
          retry={(kind) => void actions.retry(kind)}
          openFolder={actions.openFolder}
        />

        {failure !== null ? (
          <p className="mt-2 text-[11px] text-[var(--error)] opacity-80 [overflow-wrap:anywhere]" dir="auto" data-testid="card-error">
            {failureMessage(failure, t)}
          </p>
        ) : null}
      </CardContent>

      {menu.visible ? <ContextMenu items={menuItems()} position={{ x: menu.x, y: menu.y }} onClose={() => setMenu((m) => ({ ...m, visible: false }))} /> : null}

      {actions.details.path ? (
        <FileDetailsDialog filePath={actions.details.path} open={actions.details.open} onOpenChange={(open) => actions.setDetails((d) => ({ ...d, open }))} />
      ) : null}

      <DeleteTaskDialog
        open={actions.deleteOpen}
        onOpenChange={actions.setDeleteOpen}
        name={shownName}
        onRemove={actions.removeFromList}
        onDeleteFile={() => void actions.deleteFile()}
      />
    </Card>
  );
}

/** Drawn again only when its own record changes, so a frame of progress redraws the few that moved. */
export const DownloadCard = memo(DownloadCardView);

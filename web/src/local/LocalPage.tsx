// The model files in the download folder: search, sort, select, and act on them.
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { useVirtualizer } from "@tanstack/react-virtual";
import {
  ArrowLeftRight,
  ArrowUpDown,
  Copy,
  Download,
  File,
  FileText,
  FolderOpen,
  Info,
  Link2,
  Pencil,
  RefreshCcw,
  RotateCcw,
  Search,
  Trash2,
} from "lucide-react";
import { Badge } from "../components/ui/badge";
import { Button } from "../components/ui/button";
import { Card, CardContent, CardHeader } from "../components/ui/card";
import { Checkbox } from "../components/ui/checkbox";
import { Dialog, DialogContent, DialogHeader, DialogTitle } from "../components/ui/dialog";
import { Input } from "../components/ui/input";
import { ContextMenu, type ContextMenuItem } from "../components/ContextMenu";
import { invoke } from "../lib/bridge";
import { copyText } from "../lib/clipboard";
import { formatBytes, parentDir } from "../lib/format";
import { useSettingsStore } from "../stores/settingsStore";
import { toast } from "../stores/toastStore";
import { useUiStore } from "../stores/uiStore";
import { rejectionText } from "../downloads/logic";
import { FileDetailsDialog } from "./FileDetailsDialog";
import {
  INITIAL_SORT,
  allShownTicked,
  directoryToShow,
  invalidNewName,
  moveTargetTaken,
  nextSort,
  setTicked,
  shownModels,
  toggleAll,
  visibleSelection,
  type LocalModel,
  type SortField,
  type SortState,
} from "./logic";
import { shownText } from "../lib/bidi";

const ROW_HEIGHT = 45;

function showFailure(title: string, e: unknown) {
  toast({ title, description: shownText(rejectionText(e) ?? String(e)), variant: "destructive", duration: 4000 });
}

const dialogStyle = { background: "var(--bg-elevated)", border: "1px solid var(--border-default)", color: "var(--text-primary)" };
const fieldStyle = { background: "var(--bg-secondary)", border: "1px solid var(--border-default)", color: "var(--text-primary)" };

interface NameDialogProps {
  /** "rename" or "move": the dialog is `<id>-dialog`, its field `<id>-input`, its button `<id>-confirm`. */
  testId: string;
  title: string;
  placeholder: string;
  open: boolean;
  value: string;
  onValue: (value: string) => void;
  onOpenChange: (open: boolean) => void;
  onConfirm: () => void;
}

/** One text field with Cancel and Confirm: the new name of a file, or the folder to move it to. */
function NameDialog({ testId, title, placeholder, open, value, onValue, onOpenChange, onConfirm }: NameDialogProps) {
  const { t } = useTranslation();
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent style={dialogStyle} data-testid={`${testId}-dialog`}>
        <DialogHeader>
          <DialogTitle style={{ color: "var(--text-primary)" }}>{title}</DialogTitle>
        </DialogHeader>
        <div className="flex flex-col gap-4">
          <Input
            autoFocus
            dir="ltr"
            style={fieldStyle}
            placeholder={placeholder}
            value={value}
            onChange={(e) => onValue(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && onConfirm()}
            data-testid={`${testId}-input`}
          />
          <div className="flex justify-end gap-2">
            <Button variant="outline" size="sm" onClick={() => onOpenChange(false)}>
              {t("local.renameCancel")}
            </Button>
            <Button size="sm" onClick={onConfirm} data-testid={`${testId}-confirm`}>
              {t("local.renameConfirm")}
            </Button>
          </div>
        </div>
      </DialogContent>
    </Dialog>
  );
}

export function LocalPage() {
  const { t } = useTranslation();
  const baseDir = useSettingsStore((s) => s.downloadDir) || "";
  const setPage = useUiStore((s) => s.setPage);

  const [models, setModels] = useState<LocalModel[]>([]);
  const [loading, setLoading] = useState(false);
  const [selection, setSelection] = useState<Map<string, boolean>>(() => new Map());
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<SortState>(INITIAL_SORT);
  const [rename, setRename] = useState({ open: false, path: "", oldName: "", value: "" });
  const [move, setMove] = useState({ open: false, source: "", value: "" });
  const [menu, setMenu] = useState<{ visible: boolean; x: number; y: number; model: LocalModel | null }>({
    visible: false,
    x: 0,
    y: 0,
    model: null,
  });
  const [details, setDetails] = useState({ open: false, filePath: "", fileName: "" });

  // Scans may overlap (a refresh after a delete, a new folder); only the newest one's answer
  // is kept, so an older listing can never replace a newer one.
  const scanSeq = useRef(0);
  const baseRef = useRef(baseDir);
  baseRef.current = baseDir;
  const scan = useCallback(() => {
    const seq = ++scanSeq.current;
    setLoading(true);
    invoke<LocalModel[]>("scan_local_models", { baseDir: baseRef.current }).then(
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
        showFailure(t("local.refresh"), e);
      },
    );
  }, [t]);

  useEffect(() => {
    scan();
  }, [baseDir, scan]);

  const shown = useMemo(() => shownModels(models, search, sort), [models, search, sort]);
  const selected = useMemo(() => visibleSelection(selection, shown), [selection, shown]);
  const allTicked = allShownTicked(selection, shown);

  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: shown.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    getItemKey: (i) => shown[i]?.path ?? i,
    overscan: 8,
  });

  const deletePaths = async (paths: string[], clearSelection: boolean) => {
    if (paths.length === 0) return;
    try {
      await invoke("delete_models", { paths });
      if (clearSelection) setSelection(new Map());
    } catch (e) {
      console.error("Delete failed:", e);
      showFailure(t("local.delete"), e);
    }
    // Also after a failure: the files before the failing one are gone.
    scan();
  };

  const confirmRename = async () => {
    const value = rename.value;
    // The field starts with the name as shown (direction controls made visible): unchanged, it
    // renames nothing.
    if (value === "" || value === rename.oldName || value === shownText(rename.oldName)) {
      setRename((r) => ({ ...r, open: false }));
      return;
    }
    const refusal = invalidNewName(value);
    if (refusal) {
      showFailure(t("contextMenu.rename"), refusal);
      return;
    }
    try {
      await invoke("rename_model", { oldPath: rename.path, newName: value });
      scan();
    } catch (e) {
      console.error("Rename failed:", e);
      showFailure(t("contextMenu.rename"), e);
    }
    setRename((r) => ({ ...r, open: false }));
  };

  const confirmMove = async () => {
    const destination = move.value;
    if (destination === "") return;
    const refusal = moveTargetTaken(models, move.source, destination);
    if (refusal) {
      showFailure(t("contextMenu.moveFileTo"), refusal);
      return;
    }
    try {
      await invoke("move_file", { source: move.source, destination });
      scan();
    } catch (e) {
      console.error("Move file failed:", e);
      showFailure(t("contextMenu.moveFileTo"), e);
    }
    setMove((m) => ({ ...m, open: false }));
  };

  const openDirectory = () => {
    const folder = directoryToShow(selected, baseDir, parentDir);
    if (folder === null) {
      toast({ description: t("settings.downloadDirPlaceholder"), variant: "destructive" });
      return;
    }
    // open_file opens a folder itself in the file manager (open_directory would show its parent).
    invoke("open_file", { path: folder }).catch((e) => {
      console.error("Open directory failed:", e);
      showFailure(t("downloadCard.failedOpenFolder"), e);
    });
  };

  const openRename = (m: LocalModel) => setRename({ open: true, path: m.path, oldName: m.name, value: shownText(m.name) });

  const onRowMenu = (e: ReactMouseEvent, model: LocalModel) => {
    e.preventDefault();
    e.stopPropagation();
    setMenu({ visible: true, x: e.clientX, y: e.clientY, model });
  };

  const menuItems = (model: LocalModel): ContextMenuItem[] => {
    if (selected.length > 1 && selected.includes(model.path)) {
      return [
        {
          label: t("contextMenu.deleteBatch", { count: selected.length }),
          icon: <Trash2 size={14} />,
          danger: true,
          onClick: () => void deletePaths(selected, true),
        },
      ];
    }
    return [
      {
        label: t("contextMenu.openFile"),
        icon: <FileText size={14} />,
        onClick: () =>
          invoke("open_file", { path: model.path }).catch((e) => {
            console.error("Open file failed:", e);
            showFailure(t("downloadCard.failedOpenFile"), e);
          }),
      },
      {
        label: t("contextMenu.openFolder"),
        icon: <FolderOpen size={14} />,
        onClick: () =>
          invoke("open_directory", { path: model.path }).catch((e) => {
            console.error("Open folder failed:", e);
            showFailure(t("downloadCard.failedOpenFolder"), e);
          }),
      },
      { label: "", separator: true },
      {
        label: t("contextMenu.fileDetails"),
        icon: <Info size={14} />,
        onClick: () => setDetails({ open: true, filePath: model.path, fileName: model.name }),
      },
      {
        label: t("contextMenu.copyFileName"),
        icon: <Copy size={14} />,
        onClick: () => void copyText(model.name).catch((e) => console.error("Copy failed:", e)),
      },
      { label: t("contextMenu.copyDownloadLink"), icon: <Link2 size={14} />, disabled: true },
      { label: "", separator: true },
      { label: t("contextMenu.redownload"), icon: <RotateCcw size={14} />, onClick: () => setPage("discover") },
      { label: t("contextMenu.rename"), icon: <Pencil size={14} />, onClick: () => openRename(model) },
      {
        label: t("contextMenu.moveFileTo"),
        icon: <ArrowLeftRight size={14} />,
        onClick: () => setMove({ open: true, source: model.path, value: "" }),
      },
      { label: "", separator: true },
      {
        label: t("contextMenu.delete"),
        icon: <Trash2 size={14} />,
        danger: true,
        onClick: () => void deletePaths([model.path], false),
      },
    ];
  };

  const sortButton = (field: SortField, label: string, className = "") => (
    <button
      type="button"
      className={`flex items-center gap-1 text-xs font-medium text-muted-foreground hover:text-[var(--text-primary)] ${className}`}
      data-testid={`sort-${field}`}
      aria-sort={sort.field === field ? (sort.direction === "asc" ? "ascending" : "descending") : undefined}
      onClick={() => setSort((s) => nextSort(s, field))}
    >
      {label}
      <ArrowUpDown size={12} />
    </button>
  );

  return (
    <div className="flex flex-col gap-4" data-testid="local-page">
      <div className="flex items-center justify-between">
        <h1 className="m-0 text-xl font-bold">{t("local.title")}</h1>
        <div className="flex items-center gap-2">
          <Button variant="outline" size="sm" disabled={loading} onClick={scan} data-testid="local-refresh">
            <RefreshCcw className={loading ? "animate-spin" : undefined} />
            {t("local.refresh")}
          </Button>
          <Button variant="outline" size="sm" onClick={openDirectory} data-testid="local-open-directory">
            <FolderOpen />
            {t("local.openDirectory")}
          </Button>
        </div>
      </div>

      <div className="relative">
        <Search
          size={16}
          className="pointer-events-none absolute start-3 text-muted-foreground"
          style={{ top: "50%", transform: "translateY(-50%)" }}
        />
        <Input
          className="ps-9"
          placeholder={t("local.searchPlaceholder")}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          data-testid="local-search"
        />
      </div>

      {selected.length > 0 ? (
        <div className="flex items-center gap-2 text-sm" data-testid="local-selection">
          <span>
            {selected.length} <span className="text-muted-foreground">{t("local.selected")}</span>
          </span>
          <Button variant="destructive" size="sm" onClick={() => void deletePaths(selected, true)} data-testid="local-delete-selected">
            <Trash2 />
            {t("local.delete")}
          </Button>
        </div>
      ) : null}

      <Card className="flex flex-col">
        <CardHeader className="flex flex-row items-center gap-2 space-y-0 py-3">
          <Button variant="ghost" size="sm" className="h-7 px-1" asChild>
            <label>
              <Checkbox
                checked={allTicked}
                onCheckedChange={() => setSelection((sel) => toggleAll(sel, shown))}
                data-testid="local-select-all"
              />
            </label>
          </Button>
          {sortButton("name", t("local.name"))}
          {sortButton("size", t("local.size"), "ms-auto")}
          {sortButton("modified", t("local.modified"), "ms-4")}
          <span className="w-16 shrink-0" />
        </CardHeader>
        <CardContent className="p-0">
          <div ref={scrollRef} className="overflow-y-auto" style={{ height: 400 }} data-testid="local-list">
            {shown.length === 0 && !loading ? (
              <div className="flex flex-col items-center gap-2 py-12 text-muted-foreground" data-testid="local-empty">
                <Download size={32} />
                <p className="text-sm">{t("local.emptyTitle")}</p>
                <p className="text-xs">
                  <button type="button" className="underline hover:text-[var(--text-primary)]" onClick={() => setPage("discover")}>
                    {t("local.browseLibrary")}
                  </button>{" "}
                  {t("local.emptyHint")}
                </p>
              </div>
            ) : (
              <div className="relative" style={{ height: virtualizer.getTotalSize(), borderTop: "1px solid var(--border-subtle)" }}>
                {virtualizer.getVirtualItems().map((item) => {
                  const m = shown[item.index];
                  if (!m) return null;
                  return (
                    <div
                      key={item.key}
                      data-index={item.index}
                      ref={virtualizer.measureElement}
                      data-testid="local-row"
                      data-path={m.path}
                      className="absolute inset-x-0 flex items-center gap-3 px-4 py-2.5 transition-colors hover:bg-[#6263664d]"
                      style={{ top: 0, transform: `translateY(${item.start}px)`, borderBottom: "1px solid var(--border-subtle)" }}
                      onContextMenu={(e) => onRowMenu(e, m)}
                    >
                      <Checkbox
                        checked={selection.get(m.path) === true}
                        onCheckedChange={(c) => setSelection((sel) => setTicked(sel, m.path, c === true))}
                        data-testid="local-row-check"
                      />
                      <File size={16} className="shrink-0 text-muted-foreground" />
                      <span className="min-w-0 flex-1 truncate text-sm" dir="ltr" title={shownText(m.path)} data-testid="local-row-name">
                        {shownText(m.name)}
                      </span>
                      <div className="flex shrink-0 items-center gap-2">
                        <Badge variant="outline" className="text-[10px]" dir="ltr">
                          {m.extension}
                        </Badge>
                        <span className="w-20 text-end text-xs whitespace-nowrap text-muted-foreground">
                          <bdi dir="ltr">{formatBytes(m.size)}</bdi>
                        </span>
                        <span className="w-32 text-end text-xs whitespace-nowrap text-muted-foreground tabular-nums">
                          <bdi dir="ltr">{m.modified_at}</bdi>
                        </span>
                        <Button
                          variant="ghost"
                          size="icon"
                          className="size-7 [&_svg]:size-3"
                          aria-label={t("contextMenu.rename")}
                          onClick={() => openRename(m)}
                          data-testid="local-row-rename"
                        >
                          <Pencil />
                        </Button>
                      </div>
                    </div>
                  );
                })}
              </div>
            )}
          </div>
        </CardContent>
      </Card>

      {menu.visible && menu.model ? (
        <ContextMenu
          items={menuItems(menu.model)}
          position={{ x: menu.x, y: menu.y }}
          onClose={() => setMenu((s) => ({ ...s, visible: false }))}
        />
      ) : null}

      <FileDetailsDialog
        filePath={details.filePath}
        open={details.open}
        onOpenChange={(open) => setDetails((d) => ({ ...d, open }))}
      />

      <NameDialog
        testId="move"
        title={t("contextMenu.moveFileTo")}
        placeholder={t("local.movePlaceholder")}
        open={move.open}
        value={move.value}
        onValue={(value) => setMove((m) => ({ ...m, value }))}
        onOpenChange={(open) => setMove((m) => ({ ...m, open }))}
        onConfirm={() => void confirmMove()}
      />

      <NameDialog
        testId="rename"
        title={t("local.renameTitle")}
        placeholder={t("local.renamePlaceholder")}
        open={rename.open}
        value={rename.value}
        onValue={(value) => setRename((r) => ({ ...r, value }))}
        onOpenChange={(open) => setRename((r) => ({ ...r, open }))}
        onConfirm={() => void confirmRename()}
      />
    </div>
  );
}

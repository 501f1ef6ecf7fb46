// The model files in the download folder: search, sort, select, and act on them.
import { useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { useVirtualizer } from "@tanstack/react-virtual";
import { ArrowLeftRight, Copy, Download, FileText, FolderOpen, Info, Link2, Pencil, RefreshCcw, RotateCcw, Search, Trash2 } from "lucide-react";
import { Button } from "../components/ui/button";
import { Card, CardContent, CardHeader } from "../components/ui/card";
import { Checkbox } from "../components/ui/checkbox";
import { Input } from "../components/ui/input";
import { ContextMenu, type ContextMenuItem } from "../components/ContextMenu";
import { FileDetailsDialog } from "../components/FileDetailsDialog";
import { NameDialog } from "../components/NameDialog";
import { copyText } from "../lib/clipboard";
import { parentDir } from "../lib/format";
import { useSettingsStore } from "../stores/settingsStore";
import { toast } from "../stores/toastStore";
import { useUiStore } from "../stores/uiStore";
import { LocalRow, SortButton } from "./LocalRow";
import {
  INITIAL_SORT,
  allShownTicked,
  directoryToShow,
  nextSort,
  setTicked,
  shownModels,
  toggleAll,
  visibleSelection,
  type LocalModel,
  type SortField,
  type SortState,
} from "./logic";
import { useLocalActions, useLocalScan } from "./useLocalFiles";

const LINK_MARK = "\u0000";

const ROW_HEIGHT = 45;

export function LocalPage() {
  const { t } = useTranslation();
  const baseDir = useSettingsStore((s) => s.downloadDir) || "";
  const setPage = useUiStore((s) => s.setPage);
  // One sentence around the link, in the order the language puts them.
  const emptyHint = t("local.emptyHint", { link: LINK_MARK }).split(LINK_MARK);
  const { models, loading, scan } = useLocalScan(baseDir);
  const actions = useLocalActions(models, scan);
  const { rename, setRename, move, setMove, openRename } = actions;

  const [selection, setSelection] = useState<Map<string, boolean>>(() => new Map());
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<SortState>(INITIAL_SORT);
  const [menu, setMenu] = useState<{ visible: boolean; x: number; y: number; model: LocalModel | null }>({
    visible: false,
    x: 0,
    y: 0,
    model: null,
  });
  const [details, setDetails] = useState({ open: false, filePath: "", fileName: "" });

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
    if ((await actions.deletePaths(paths)) && clearSelection) setSelection(new Map());
  };

  const openDirectory = () => {
    const folder = directoryToShow(selected, baseDir, parentDir);
    if (folder === null) {
      toast({ description: t("settings.downloadDirPlaceholder"), variant: "destructive" });
      return;
    }
    void actions.openFolder(folder);
  };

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
      { label: t("contextMenu.openFile"), icon: <FileText size={14} />, onClick: () => actions.openWithApp(model.path) },
      { label: t("contextMenu.openFolder"), icon: <FolderOpen size={14} />, onClick: () => actions.showInFolder(model.path) },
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
      { label: t("contextMenu.moveFileTo"), icon: <ArrowLeftRight size={14} />, onClick: () => actions.openMove(model) },
      { label: "", separator: true },
      {
        label: t("contextMenu.delete"),
        icon: <Trash2 size={14} />,
        danger: true,
        onClick: () => void deletePaths([model.path], false),
      },
    ];
  };

  const onSort = (field: SortField) => setSort((s) => nextSort(s, field));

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
        <Search size={16} className="pointer-events-none absolute start-3 top-1/2 text-muted-foreground [transform:translateY(-50%)]" />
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
          <span>{t("local.selected", { count: selected.length })}</span>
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
              <Checkbox checked={allTicked} onCheckedChange={() => setSelection((sel) => toggleAll(sel, shown))} data-testid="local-select-all" />
            </label>
          </Button>
          <SortButton field="name" label={t("local.name")} sort={sort} onSort={onSort} />
          <SortButton field="size" label={t("local.size")} sort={sort} onSort={onSort} className="ms-auto" />
          <SortButton field="modified" label={t("local.modified")} sort={sort} onSort={onSort} className="ms-4" />
          <span className="w-16 shrink-0" />
        </CardHeader>
        <CardContent className="p-0">
          <div ref={scrollRef} className="h-[400px] overflow-y-auto" data-testid="local-list">
            {shown.length === 0 && !loading ? (
              <div className="flex flex-col items-center gap-2 py-12 text-muted-foreground" data-testid="local-empty">
                <Download size={32} />
                <p className="text-sm">{t("local.emptyTitle")}</p>
                <p className="text-xs">
                  {emptyHint[0]}
                  <button type="button" className="underline hover:text-[var(--text-primary)]" onClick={() => setPage("discover")}>
                    {t("local.browseLibrary")}
                  </button>
                  {emptyHint[1]}
                </p>
              </div>
            ) : (
              <div className="relative border-t border-[var(--border-subtle)]" style={{ height: virtualizer.getTotalSize() }}>
                {virtualizer.getVirtualItems().map((item) => {
                  const m = shown[item.index];
                  if (!m) return null;
                  return (
                    <LocalRow
                      key={item.key}
                      model={m}
                      index={item.index}
                      start={item.start}
                      measure={virtualizer.measureElement}
                      ticked={selection.get(m.path) === true}
                      onTick={(on) => setSelection((sel) => setTicked(sel, m.path, on))}
                      onRename={() => openRename(m)}
                      onMenu={(e) => onRowMenu(e, m)}
                    />
                  );
                })}
              </div>
            )}
          </div>
        </CardContent>
      </Card>

      {menu.visible && menu.model ? (
        <ContextMenu items={menuItems(menu.model)} position={{ x: menu.x, y: menu.y }} onClose={() => setMenu((s) => ({ ...s, visible: false }))} />
      ) : null}

      <FileDetailsDialog filePath={details.filePath} open={details.open} onOpenChange={(open) => setDetails((d) => ({ ...d, open }))} />

      <NameDialog
        testId="move"
        title={t("contextMenu.moveFileTo")}
        placeholder={t("local.movePlaceholder")}
        open={move.open}
        value={move.value}
        onValue={(value) => setMove((m) => ({ ...m, value }))}
        onOpenChange={(open) => setMove((m) => ({ ...m, open }))}
        onConfirm={() => void actions.confirmMove()}
      />

      <NameDialog
        testId="rename"
        title={t("local.renameTitle")}
        placeholder={t("local.renamePlaceholder")}
        open={rename.open}
        value={rename.value}
        onValue={(value) => setRename((r) => ({ ...r, value }))}
        onOpenChange={(open) => setRename((r) => ({ ...r, open }))}
        onConfirm={() => void actions.confirmRename()}
      />
    </div>
  );
}

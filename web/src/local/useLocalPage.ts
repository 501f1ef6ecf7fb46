// The Local page's state: the folder's files with the search, sort and ticks over them, the
// row menu and the details dialog, and the actions that need them.
import { useMemo, useState, type MouseEvent as ReactMouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { parentDir } from "../lib/format";
import { useSettingsStore } from "../stores/settingsStore";
import { toast } from "../stores/toastStore";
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

export function useLocalPage() {
  const { t } = useTranslation();
  const baseDir = useSettingsStore((s) => s.downloadDir) || "";
  const { models, loading, scan } = useLocalScan(baseDir);
  const actions = useLocalActions(models, scan);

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

  const openMenu = (e: ReactMouseEvent, model: LocalModel) => {
    e.preventDefault();
    e.stopPropagation();
    setMenu({ visible: true, x: e.clientX, y: e.clientY, model });
  };

  return {
    actions,
    loading,
    scan,
    search,
    setSearch,
    sort,
    onSort: (field: SortField) => setSort((s) => nextSort(s, field)),
    shown,
    selection,
    selected,
    allTicked,
    toggleAllShown: () => setSelection((sel) => toggleAll(sel, shown)),
    tick: (path: string, on: boolean) => setSelection((sel) => setTicked(sel, path, on)),
    deletePaths,
    openDirectory,
    menu,
    openMenu,
    closeMenu: () => setMenu((s) => ({ ...s, visible: false })),
    details,
    showDetails: (model: LocalModel) => setDetails({ open: true, filePath: model.path, fileName: model.name }),
    setDetailsOpen: (open: boolean) => setDetails((d) => ({ ...d, open })),
  };
}

export type LocalPageState = ReturnType<typeof useLocalPage>;

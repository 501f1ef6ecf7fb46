// The menu of a row of the Local page: the commands on one file, or the delete of all ticked.
import { useTranslation } from "react-i18next";
import { ArrowLeftRight, Copy, FileText, FolderOpen, Info, Link2, Pencil, RotateCcw, Trash2 } from "lucide-react";
import { ContextMenu, type ContextMenuItem } from "../components/ContextMenu";
import { copyText } from "../lib/clipboard";
import { useUiStore } from "../stores/uiStore";
import type { LocalModel } from "./logic";
import type { LocalPageState } from "./useLocalPage";

export function LocalMenu({ page }: { page: LocalPageState }) {
  const { t } = useTranslation();
  const setPage = useUiStore((s) => s.setPage);
  const { menu, selected, actions, deletePaths } = page;
  if (!menu.visible || !menu.model) return null;

  const items = (model: LocalModel): ContextMenuItem[] => {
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
      { label: t("contextMenu.fileDetails"), icon: <Info size={14} />, onClick: () => page.showDetails(model) },
      {
        label: t("contextMenu.copyFileName"),
        icon: <Copy size={14} />,
        onClick: () => void copyText(model.name).catch((e) => console.error("Copy failed:", e)),
      },
      { label: t("contextMenu.copyDownloadLink"), icon: <Link2 size={14} />, disabled: true },
      { label: "", separator: true },
      { label: t("contextMenu.redownload"), icon: <RotateCcw size={14} />, onClick: () => setPage("discover") },
      { label: t("contextMenu.rename"), icon: <Pencil size={14} />, onClick: () => actions.openRename(model) },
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

  return <ContextMenu items={items(menu.model)} position={{ x: menu.x, y: menu.y }} onClose={page.closeMenu} />;
}

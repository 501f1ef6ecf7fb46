// The model files in the download folder: search, sort, select, and act on them.
import { useTranslation } from "react-i18next";
import { FolderOpen, RefreshCcw, Search, Trash2 } from "lucide-react";
import { Button } from "../components/ui/button";
import { Input } from "../components/ui/input";
import { FileDetailsDialog } from "../components/FileDetailsDialog";
import { NameDialog } from "../components/NameDialog";
import { LocalList } from "./LocalList";
import { LocalMenu } from "./LocalMenu";
import { useLocalPage } from "./useLocalPage";

export function LocalPage() {
  const { t } = useTranslation();
  const page = useLocalPage();
  const { actions, loading, selected, details } = page;
  const { rename, setRename, move, setMove } = actions;

  return (
    <div className="flex flex-col gap-4" data-testid="local-page">
      <div className="flex items-center justify-between">
        <h1 className="m-0 text-xl font-bold">{t("local.title")}</h1>
        <div className="flex items-center gap-2">
          <Button variant="outline" size="sm" disabled={loading} onClick={page.scan} data-testid="local-refresh">
            <RefreshCcw className={loading ? "animate-spin" : undefined} />
            {t("local.refresh")}
          </Button>
          <Button variant="outline" size="sm" onClick={page.openDirectory} data-testid="local-open-directory">
            <FolderOpen />
            {t("local.openDirectory")}
          </Button>
        </div>
      </div>

      <div className="relative">
        <Search size={16} className="pointer-events-none absolute start-3 top-1/2 text-muted-foreground [transform:translateY(-50%)]" />
        <Input
          iconStart
          placeholder={t("local.searchPlaceholder")}
          value={page.search}
          onChange={(e) => page.setSearch(e.target.value)}
          data-testid="local-search"
        />
      </div>

      {selected.length > 0 ? (
        <div className="flex items-center gap-2 text-sm" data-testid="local-selection">
          <span>{t("local.selected", { count: selected.length })}</span>
          <Button variant="destructive" size="sm" onClick={() => void page.deletePaths(selected, true)} data-testid="local-delete-selected">
            <Trash2 />
            {t("local.delete")}
          </Button>
        </div>
      ) : null}

      <LocalList page={page} />

      <LocalMenu page={page} />

      <FileDetailsDialog filePath={details.filePath} open={details.open} onOpenChange={page.setDetailsOpen} />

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
        error={rename.error}
        onValue={(value) => setRename((r) => ({ ...r, value, error: "" }))}
        onOpenChange={(open) => setRename((r) => ({ ...r, open }))}
        onConfirm={() => void actions.confirmRename()}
      />
    </div>
  );
}

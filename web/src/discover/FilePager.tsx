// The file table's page line: which page of how many, the file counts, and the page buttons.
import { useTranslation } from "react-i18next";
import { ChevronLeft, ChevronRight } from "lucide-react";
import { Button } from "../components/ui/button";
import { formatNumber } from "../lib/format";
import { pageButtons } from "./fileModel";
import type { FileTableState } from "./useFileTable";

export function FilePager({ files: { table, current, pages, shown, rows, filtersOn } }: { files: FileTableState }) {
  const { t } = useTranslation();
  return (
    <div className="flex items-center justify-between text-xs text-[var(--text-muted)]" data-testid="pagination">
      <div data-testid="page-status">
        {/* A bar beside Eastern Arabic digits reads as a one: the table's own separator. */}
        {t("format.separated", {
          first: t("fileTable.pageOf", { page: current + 1, pages }),
          second: filtersOn
            ? t("fileTable.filesFiltered", {
                files: t("fileTable.files", { count: shown.length }),
                filtered: t("fileTable.filteredFrom", { count: rows.length }),
              })
            : t("fileTable.files", { count: shown.length }),
        })}
      </div>
      <div className="flex items-center gap-1">
        <Button
          variant="ghost"
          size="icon"
          className="h-7 w-7"
          disabled={!table.getCanPreviousPage()}
          onClick={() => table.previousPage()}
          data-testid="page-prev"
        >
          <ChevronLeft className="rtl-flip" />
        </Button>
        {pageButtons(current, pages).map((p) => (
          <Button
            key={p}
            variant={p === current ? "default" : "ghost"}
            size="sm"
            className="h-7 min-w-7 px-2"
            onClick={() => table.setPageIndex(p)}
            data-page={p + 1}
          >
            {formatNumber(p + 1, 0)}
          </Button>
        ))}
        <Button variant="ghost" size="icon" className="h-7 w-7" disabled={!table.getCanNextPage()} onClick={() => table.nextPage()} data-testid="page-next">
          <ChevronRight className="rtl-flip" />
        </Button>
      </div>
    </div>
  );
}

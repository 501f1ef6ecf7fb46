// The files of a listing: filters, sorting, pages, selection and the download start.
import { useRef } from "react";
import { useTranslation } from "react-i18next";
import { flexRender } from "@tanstack/react-table";
import { ArrowUpDown, ChevronLeft, ChevronRight, Download, Loader2 } from "lucide-react";
import { formatBytes, formatNumber } from "../lib/format";
import { cn } from "../lib/utils";
import { Button } from "../components/ui/button";
import { Input } from "../components/ui/input";
import { ChipRow } from "./ChipRow";
import { DuplicateDialog } from "./DuplicateDialog";
import { FileLine } from "./FileLine";
import { noFilters, pageButtons } from "./fileModel";
import { useBatchStart } from "./useBatchStart";
import { useFileTable, usePaintedMark } from "./useFileTable";

export interface FileTableProps {
  /** The listing as fetched (any JSON the hub sent). */
  files: readonly unknown[];
  repoId: string;
  mirrorUrl: string;
  onDownloadStart: (taskIds: string[]) => void;
}

export function FileTable({ files: listing, repoId, mirrorUrl, onDownloadStart }: FileTableProps) {
  const { t } = useTranslation();
  const {
    rows,
    formats,
    quants,
    filters,
    filtersOn,
    changeFilters,
    shown,
    table,
    pageRows,
    rowSelection,
    setRowSelection,
    toggleRow,
    selectedShown,
    selectedBytes,
    selectedRequests,
    pages,
    current,
  } = useFileTable(listing, repoId);
  const { starting, dialogOpen, clashName, closeDialog, startDownload, onChoice } = useBatchStart(repoId, mirrorUrl, (taskIds) => {
    setRowSelection({});
    onDownloadStart(taskIds);
  });
  const tableRef = useRef<HTMLDivElement>(null);
  usePaintedMark(tableRef, pageRows);

  return (
    <div className="flex flex-col gap-4" data-testid="file-table">
      <div className="flex flex-col gap-2">
        <ChipRow
          label={t("fileTable.format")}
          allLabel={t("fileTable.all")}
          chips={formats}
          active={filters.format}
          onPick={(format) => changeFilters({ format })}
          testId="format-chips"
        />
        <ChipRow
          label={t("fileTable.quant")}
          allLabel={t("fileTable.all")}
          chips={quants}
          active={filters.quant}
          onPick={(quant) => changeFilters({ quant })}
          testId="quant-chips"
        />
        <div className="flex items-center gap-2 text-xs">
          <span className="me-1 font-medium text-[var(--text-muted)]">{t("fileTable.sizeFilter")}</span>
          <Input
            type="number"
            min={0}
            step={0.1}
            placeholder={t("fileTable.min")}
            value={filters.minGb}
            onChange={(e) => changeFilters({ minGb: e.target.value })}
            className="h-7 w-[80px] text-xs"
            data-testid="size-min"
          />
          <span className="text-[var(--text-muted)]">~</span>
          <Input
            type="number"
            min={0}
            step={0.1}
            placeholder={t("fileTable.max")}
            value={filters.maxGb}
            onChange={(e) => changeFilters({ maxGb: e.target.value })}
            className="h-7 w-[80px] text-xs"
            data-testid="size-max"
          />
          {filtersOn && (
            <Button variant="ghost" size="sm" onClick={() => changeFilters(noFilters)} data-testid="clear-filters">
              {t("fileTable.clearFilters")}
            </Button>
          )}
        </div>
      </div>

      {shown.length === 0 ? (
        <div className="py-10 text-center text-sm text-[var(--text-muted)]" data-testid="no-match">
          {t("fileTable.noMatch")}
        </div>
      ) : (
        <>
          <div
            ref={tableRef}
            className="overflow-hidden rounded-[var(--radius-md)] border border-[var(--border-default)] bg-[var(--bg-primary)]"
            data-testid="table"
          >
            <table className="w-full table-fixed border-collapse text-sm">
              <thead className="bg-[var(--bg-hover)] text-xs text-[var(--text-muted)]">
                {table.getHeaderGroups().map((hg) => (
                  <tr key={hg.id}>
                    {hg.headers.map((h) => (
                      <th
                        key={h.id}
                        className={cn("h-9 px-3 text-start font-medium", h.column.id === "size" && "w-32")}
                        style={h.column.id === "select" ? { width: 40 } : undefined}
                      >
                        {h.column.getCanSort() ? (
                          <button
                            type="button"
                            className="inline-flex items-center gap-1 hover:text-[var(--text-primary)]"
                            onClick={h.column.getToggleSortingHandler()}
                            data-testid={`sort-${h.column.id}`}
                            data-sort={h.column.getIsSorted() || ""}
                          >
                            {flexRender(h.column.columnDef.header, h.getContext())}
                            <ArrowUpDown className="h-3 w-3" />
                          </button>
                        ) : (
                          flexRender(h.column.columnDef.header, h.getContext())
                        )}
                      </th>
                    ))}
                  </tr>
                ))}
              </thead>
              <tbody>
                {pageRows.map((row, i) => (
                  <FileLine key={i} row={row.original} selected={rowSelection[row.id] === true} onToggle={toggleRow} />
                ))}
              </tbody>
            </table>
          </div>

          <div className="flex items-center justify-between text-xs text-[var(--text-muted)]" data-testid="pagination">
            <div data-testid="page-status">
              {t("fileTable.pageOf", { page: current + 1, pages })}
              <span className="mx-2 opacity-40">|</span>
              {filtersOn
                ? t("fileTable.filesFiltered", {
                    files: t("fileTable.files", { count: shown.length }),
                    filtered: t("fileTable.filteredFrom", { count: rows.length }),
                  })
                : t("fileTable.files", { count: shown.length })}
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
              <Button
                variant="ghost"
                size="icon"
                className="h-7 w-7"
                disabled={!table.getCanNextPage()}
                onClick={() => table.nextPage()}
                data-testid="page-next"
              >
                <ChevronRight className="rtl-flip" />
              </Button>
            </div>
          </div>

          <div className="flex items-center justify-between border-t border-[var(--border-subtle)] pt-3 text-sm" data-testid="selection-footer">
            <div className="text-[var(--text-secondary)]" data-testid="selection-status">
              {t("fileTable.selected", { count: selectedShown.length })}
              {selectedShown.length > 0 && (
                <>
                  {" · "}
                  <bdi>{formatBytes(selectedBytes)}</bdi>
                </>
              )}
            </div>
            <Button
              ripple
              disabled={selectedShown.length === 0 || starting}
              onClick={() => void startDownload(selectedRequests())}
              data-testid="download-selected"
            >
              {starting ? <Loader2 className="animate-spin" /> : <Download />}
              {starting ? t("fileTable.starting") : t("format.labelCount", { label: t("fileTable.downloadSelected"), number: selectedShown.length })}
            </Button>
          </div>
        </>
      )}

      <DuplicateDialog
        open={dialogOpen}
        clashName={clashName}
        onOpenChange={(open) => {
          if (!open) closeDialog();
        }}
        onChoice={(c) => void onChoice(c)}
      />
    </div>
  );
}

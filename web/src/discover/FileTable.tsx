// The files of a listing: filters, sorting, pages, selection and the download start.
import { useRef } from "react";
import { useTranslation } from "react-i18next";
import { flexRender } from "@tanstack/react-table";
import { Download, Loader2 } from "lucide-react";
import { formatBytes } from "../lib/format";
import { cn } from "../lib/utils";
import { Button } from "../components/ui/button";
import { Filled } from "../components/ui/filled";
import { SortButton } from "../components/ui/sort-button";
import { DuplicateDialog } from "./DuplicateDialog";
import { FileFilters } from "./FileFilters";
import { FileLine } from "./FileLine";
import { FilePager } from "./FilePager";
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
  const files = useFileTable(listing, repoId);
  const { table, pageRows, rowSelection, selectedShown } = files;
  const { starting, dialogOpen, clashName, closeDialog, startDownload, onChoice } = useBatchStart(repoId, mirrorUrl, (taskIds) => {
    files.setRowSelection({});
    onDownloadStart(taskIds);
  });
  const tableRef = useRef<HTMLDivElement>(null);
  usePaintedMark(tableRef, pageRows);

  return (
    <div className="flex flex-col gap-4" data-testid="file-table">
      <FileFilters files={files} />

      {files.shown.length === 0 ? (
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
                      <th key={h.id} className={cn("h-9 px-3 text-start font-medium", h.column.id === "size" && "w-32", h.column.id === "select" && "w-10")}>
                        {h.column.getCanSort() ? (
                          <SortButton
                            className="inline-flex"
                            onClick={h.column.getToggleSortingHandler()}
                            data-testid={`sort-${h.column.id}`}
                            data-sort={h.column.getIsSorted() || ""}
                          >
                            {flexRender(h.column.columnDef.header, h.getContext())}
                          </SortButton>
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
                  <FileLine key={i} row={row.original} selected={rowSelection[row.id] === true} onToggle={files.toggleRow} />
                ))}
              </tbody>
            </table>
          </div>

          <FilePager files={files} />

          <div className="flex items-center justify-between border-t border-[var(--border-subtle)] pt-3 text-sm" data-testid="selection-footer">
            <div className="text-[var(--text-secondary)]" data-testid="selection-status">
              {selectedShown.length > 0 ? (
                <Filled
                  k="format.separated"
                  parts={{ first: t("fileTable.selected", { count: selectedShown.length }), second: <bdi>{formatBytes(files.selectedBytes)}</bdi> }}
                />
              ) : (
                t("fileTable.selected", { count: selectedShown.length })
              )}
            </div>
            <Button
              ripple
              disabled={selectedShown.length === 0 || starting}
              onClick={() => void startDownload(files.selectedRequests())}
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

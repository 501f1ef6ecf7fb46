import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  flexRender,
  rowPaginationFeature,
  rowSelectionFeature,
  rowSortingFeature,
  tableFeatures,
  useTable,
  type ColumnDef,
  type PaginationState,
  type RowSelectionState,
  type SortingState,
} from "@tanstack/react-table";
import { ArrowUpDown, ChevronLeft, ChevronRight, Download, Loader2, Star } from "lucide-react";
import { invoke } from "../lib/bridge";
import { formatBytes } from "../lib/format";
import { mergeClasses } from "../lib/utils";
import { Button } from "../components/ui/button";
import { Input } from "../components/ui/input";
import { useSettingsStore } from "../stores/settingsStore";
import { toast } from "../stores/toastStore";
import { DuplicateDialog } from "./DuplicateDialog";
import { requestFor, type FileDownloadSpec } from "./downloadPlan";
import {
  anyFilter,
  filterRows,
  listingModel,
  noFilters,
  PAGE_SIZE,
  pageButtons,
  sortRows,
  type Chip,
  type FileFilters,
  type FileRow,
  type SortColumn,
} from "./fileModel";
import { resolveClash, runBatch, type DuplicateChoice } from "./startDownload";
import { shownText } from "../lib/bidi";

/** Set on the table once the rows of a new listing or filter are on screen (for the benchmark). */
export const TABLE_PAINTED_ATTR = "data-painted";

export interface FileTableProps {
  /** The listing as fetched (any JSON the hub sent). */
  files: readonly unknown[];
  repoId: string;
  mirrorUrl: string;
  onDownloadStart: (taskIds: string[]) => void;
}

// The table model holds the sorting, the page and the selection, and is given only the rows of
// the current page: filtering, sorting and slicing run over the listing's precomputed rows
// (fileModel), so a filter change costs one loop over the listing and 50 rows of the model.
const features = tableFeatures({
  rowSortingFeature,
  rowPaginationFeature,
  rowSelectionFeature,
});
type Features = typeof features;

const getRowId = (r: FileRow) => r.path;

// A page shows 50 rows and every filter change draws them anew, so a row is kept cheap: plain
// elements with fixed classes (the same look as the shared checkbox and outline badge) and one
// icon element shared by all rows.
const CHECK_CLASS =
  "inline-flex size-4 shrink-0 cursor-pointer items-center justify-center rounded-sm border border-solid p-0 shadow outline-none focus-visible:ring-1 focus-visible:ring-ring";
const CHECK_OFF = `${CHECK_CLASS} border-[var(--text-muted)] bg-transparent`;
const CHECK_ON = `${CHECK_CLASS} border-[var(--accent)] bg-[var(--accent)] text-[var(--accent-foreground)]`;
const TICK = (
  <svg viewBox="0 0 24 24" className="size-3.5" fill="none" stroke="currentColor" strokeWidth="3" strokeLinecap="round" strokeLinejoin="round">
    <path d="M20 6 9 17l-5-5" />
  </svg>
);
const DASH = (
  <svg viewBox="0 0 24 24" className="size-3.5" fill="none" stroke="currentColor" strokeWidth="3" strokeLinecap="round">
    <path d="M5 12h14" />
  </svg>
);
const FILE_ICON = (
  <svg viewBox="0 0 24 24" className="h-4 w-4 shrink-0 text-[var(--text-muted)]" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    <path d="M15 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V7Z" />
    <path d="M14 2v4a2 2 0 0 0 2 2h4" />
  </svg>
);
const TAG_CLASS =
  "inline-flex shrink-0 items-center rounded-full border border-solid border-[var(--border-default)] bg-transparent px-1.5 py-0 text-[10px] font-medium text-[var(--text-secondary)]";
const ROW_ON = "border-t border-[var(--border-subtle)] bg-[var(--accent-subtle)]";
const ROW_OFF = "border-t border-[var(--border-subtle)] hover:bg-[var(--bg-hover)]";

function Tick({ checked, label, onToggle, testId }: { checked: boolean | "indeterminate"; label: string; onToggle: () => void; testId?: string }) {
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={checked === "indeterminate" ? "mixed" : checked}
      aria-label={label}
      data-state={checked === "indeterminate" ? "indeterminate" : checked ? "checked" : "unchecked"}
      className={checked ? CHECK_ON : CHECK_OFF}
      onClick={onToggle}
      data-testid={testId}
    >
      {checked === "indeterminate" ? DASH : checked ? TICK : null}
    </button>
  );
}

// Rows are keyed by their place on the page, so a new page or filter rewrites the texts of the
// rows already drawn instead of making 50 new ones (new elements need their whole style
// worked out; changed texts only a new layout).
const FileLine = memo(function FileLine({ row, selected, onToggle }: { row: FileRow; selected: boolean; onToggle: (path: string) => void }) {
  const { path, ext } = row;
  const shown = shownText(path);
  return (
    <tr className={selected ? ROW_ON : ROW_OFF} data-row={path} data-selected={selected || undefined}>
      <td className="h-9 px-3">
        <Tick checked={selected} label={shown} onToggle={() => onToggle(path)} />
      </td>
      <td className="h-9 px-3">
        <div className="flex min-w-0 items-center gap-2">
          {FILE_ICON}
          <span className="max-w-[400px] truncate" dir="ltr" title={shown} data-testid="file-path">
            {shown}
          </span>
          {ext !== "" && (
            <span className={TAG_CLASS} dir="ltr">
              {ext}
            </span>
          )}
          {row.lfs && <span className={TAG_CLASS}>LFS</span>}
        </div>
      </td>
      <td className="h-9 px-3 text-[var(--text-muted)]">
        <bdi dir="ltr">{formatBytes(row.size)}</bdi>
      </td>
    </tr>
  );
});

const CHIP_CLASS = "inline-flex h-6 items-center gap-1 rounded-full px-2.5 text-[11px] font-medium transition-colors";
const CHIP_ON = `${CHIP_CLASS} bg-[var(--accent)] text-[var(--accent-foreground)]`;
const CHIP_OFF = `${CHIP_CLASS} border border-[var(--border-default)] bg-[var(--bg-hover)] text-[var(--text-secondary)] hover:text-[var(--text-primary)]`;

function ChipRow({
  label,
  allLabel,
  chips,
  active,
  onPick,
  testId,
}: {
  label: string;
  allLabel: string;
  chips: Chip[];
  active: string | null;
  onPick: (value: string | null) => void;
  testId: string;
}) {
  if (chips.length === 0) return null;
  const chipClass = (on: boolean) => (on ? CHIP_ON : CHIP_OFF);
  return (
    <div className="flex flex-wrap items-center gap-1.5" data-testid={testId}>
      <span className="me-1 text-xs font-medium text-[var(--text-muted)]">{label}</span>
      <button type="button" className={chipClass(active === null)} onClick={() => onPick(null)} data-chip="">
        {allLabel}
      </button>
      {chips.map((c) => (
        <button key={c.value} type="button" className={chipClass(active === c.value)} onClick={() => onPick(c.value)} data-chip={c.value}>
          {c.recommended && <Star className="h-3 w-3 fill-yellow-500 text-yellow-500" />}
          <span dir="ltr">{c.value}</span>
          <span className="opacity-60">({c.count})</span>
        </button>
      ))}
    </div>
  );
}

// The faces and sizes of the table, its chips, footers and card. The engine looks a font up for
// every new size and weight, through each family of the theme's list that the system lacks, and
// the first table would pay all of that inside its layout.
const WARM_CLASSES = [
  "text-sm",
  "text-sm font-medium",
  "text-xs",
  "text-xs font-medium",
  "text-[10px] font-medium",
  "text-[11px] font-medium",
  "font-mono text-xs",
  "font-semibold",
];

/**
 * Hidden text in the table's fonts, laid out once the page is idle, before any listing: the
 * first table then finds its fonts resolved.
 */
export function TableFontsWarmup() {
  const [on, setOn] = useState(false);
  useEffect(() => {
    if (typeof window.requestIdleCallback !== "function") return;
    const id = window.requestIdleCallback(() => setOn(true), { timeout: 2000 });
    return () => window.cancelIdleCallback(id);
  }, []);
  if (!on) return null;
  return (
    <div aria-hidden="true" className="pointer-events-none invisible absolute top-0 left-0 h-0 w-0 overflow-hidden" data-testid="table-fonts">
      {WARM_CLASSES.map((c) => (
        <span key={c} className={`${c} whitespace-nowrap`}>
          Aa0.Q_ (1) · 9.9 GB
        </span>
      ))}
    </div>
  );
}

export function FileTable({ files: listing, repoId, mirrorUrl, onDownloadStart }: FileTableProps) {
  const { t } = useTranslation();
  const downloadDir = useSettingsStore((s) => s.downloadDir);
  const hfToken = useSettingsStore((s) => s.hfToken);

  const [filters, setFilters] = useState<FileFilters>(noFilters);
  const [sorting, setSorting] = useState<SortingState>([]);
  const [rowSelection, setRowSelection] = useState<RowSelectionState>({});
  const [pagination, setPagination] = useState<PaginationState>({ pageIndex: 0, pageSize: PAGE_SIZE });
  const [starting, setStarting] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [clashName, setClashName] = useState("");
  const [pendingFiles, setPendingFiles] = useState<FileDownloadSpec[]>([]);

  const model = useMemo(() => listingModel(listing), [listing]);
  const { rows, formats, quants } = model;
  // Rows are selected by path. Another repository's listing starts with nothing selected; a
  // fresh listing of the same repository keeps the ticks of the paths it still holds. A new
  // listing goes back to the first page.
  const [listingSeen, setListingSeen] = useState({ listing, repoId });
  if (listingSeen.listing !== listing || listingSeen.repoId !== repoId) {
    const sameRepo = listingSeen.repoId === repoId;
    setListingSeen({ listing, repoId });
    setRowSelection((selected) => {
      if (!sameRepo) return {};
      const present = new Set(rows.map((r) => r.path));
      return Object.fromEntries(Object.entries(selected).filter(([path, on]) => on && present.has(path)));
    });
    if (listingSeen.listing !== listing) setPagination((p) => (p.pageIndex === 0 ? p : { ...p, pageIndex: 0 }));
  }

  const filtered = useMemo(() => filterRows(rows, filters), [rows, filters]);
  const sort = sorting[0];
  const shown = useMemo(
    () => (sort && (sort.id === "path" || sort.id === "size") ? sortRows(filtered, sort.id as SortColumn, sort.desc) : filtered),
    [filtered, sort],
  );
  const pageRowsData = useMemo(
    () => shown.slice(pagination.pageIndex * pagination.pageSize, (pagination.pageIndex + 1) * pagination.pageSize),
    [shown, pagination],
  );

  // The columns give the table model its values for filtering and sorting; rows are drawn by
  // FileRow.
  const columns = useMemo<ColumnDef<Features, FileRow>[]>(
    () => [
      {
        id: "select",
        size: 40,
        enableSorting: false,
        header: ({ table }) => (
          <Tick
            label="select page"
            checked={table.getIsAllPageRowsSelected() ? true : table.getIsSomePageRowsSelected() ? "indeterminate" : false}
            onToggle={() => table.toggleAllPageRowsSelected(!table.getIsAllPageRowsSelected())}
            testId="select-page"
          />
        ),
      },
      { id: "path", accessorFn: (r) => r.path, header: () => t("fileTable.filename") },
      { id: "size", accessorFn: (r) => r.size, header: () => t("fileTable.size") },
    ],
    [t],
  );

  const toggleRow = useCallback((path: string) => {
    setRowSelection((s) => {
      const next = { ...s };
      if (next[path]) delete next[path];
      else next[path] = true;
      return next;
    });
  }, []);

  // A change of sorting goes back to the first page.
  const changeSorting = useCallback((update: SortingState | ((old: SortingState) => SortingState)) => {
    setSorting(update);
    setPagination((p) => (p.pageIndex === 0 ? p : { ...p, pageIndex: 0 }));
  }, []);

  const table = useTable({
    features,
    data: pageRowsData as FileRow[],
    columns,
    state: { sorting, rowSelection, pagination },
    getRowId,
    manualSorting: true,
    manualPagination: true,
    rowCount: shown.length,
    onSortingChange: changeSorting,
    onRowSelectionChange: setRowSelection,
    onPaginationChange: setPagination,
    enableMultiSort: false,
    // Shift-clicks select single rows; ranges across filtered pages would surprise.
    enableRowRangeSelection: false,
  });

  const filtersOn = anyFilter(filters);
  const changeFilters = (next: Partial<FileFilters>) => {
    setFilters((f) => ({ ...f, ...next }));
    setRowSelection({});
    setPagination((p) => ({ ...p, pageIndex: 0 }));
  };

  // The ticked rows that the filters show, in the order of the filtered list (requests go in
  // that order); nothing to look for while nothing is ticked.
  const selectedShown = useMemo(() => {
    if (!Object.values(rowSelection).some(Boolean)) return [];
    return shown.filter((r) => rowSelection[r.path] === true);
  }, [rowSelection, shown]);
  const selectedBytes = useMemo(() => selectedShown.reduce((sum, r) => sum + r.size, 0), [selectedShown]);
  const selectedRequests = () => selectedShown.map((r) => requestFor(r.entry));
  const pages = table.getPageCount();
  const current = pagination.pageIndex;

  // Mark the table once what the user sees has been painted (a frame, then a task after it).
  const tableRef = useRef<HTMLDivElement>(null);
  const pageRows = table.getRowModel().rows;
  useLayoutEffect(() => {
    const el = tableRef.current;
    if (!el) return;
    el.removeAttribute(TABLE_PAINTED_ATTR);
    el.setAttribute("data-committed", String(performance.now()));
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => el.setAttribute(TABLE_PAINTED_ATTR, String(performance.now())), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [pageRows]);

  const startDownload = async (requests: FileDownloadSpec[]) => {
    if (requests.length === 0) return;
    if (downloadDir === "") {
      toast({ description: t("fileTable.downloadDirRequired"), variant: "destructive" });
      return;
    }
    setStarting(true);
    try {
      const outcome = await runBatch(invoke, { repoId, downloadDir, mirrorUrl, hfToken }, requests, t("fileTable.unknownError"));
      if (outcome.kind === "started") {
        setRowSelection({});
        onDownloadStart(outcome.taskIds);
      } else if (outcome.kind === "clash") {
        setClashName(outcome.clashName);
        setPendingFiles(outcome.pending);
        setDialogOpen(true);
      } else if (outcome.kind === "failed") {
        toast({ title: t("fileTable.downloadFailed"), description: shownText(outcome.text), variant: "destructive" });
      }
    } finally {
      setStarting(false);
    }
  };

  const onChoice = async (choice: DuplicateChoice) => {
    const name = clashName;
    const pending = pendingFiles;
    setDialogOpen(false);
    setClashName("");
    setPendingFiles([]);
    const next = await resolveClash(invoke, downloadDir, choice, name, pending);
    if (next === null) {
      toast({ description: t("fileTable.noRemainingFiles"), duration: 3000 });
      return;
    }
    await startDownload(next);
  };

  useEffect(() => {
    // A page past the end (the listing shrank) goes back to the last one.
    if (pages > 0 && current >= pages) setPagination((p) => ({ ...p, pageIndex: pages - 1 }));
  }, [pages, current]);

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
          <div ref={tableRef} className="overflow-hidden rounded-[var(--radius-md)] border border-[var(--border-default)] bg-[var(--bg-primary)]" data-testid="table">
            <table className="w-full table-fixed border-collapse text-sm">
              <thead className="bg-[var(--bg-hover)] text-xs text-[var(--text-muted)]">
                {table.getHeaderGroups().map((hg) => (
                  <tr key={hg.id}>
                    {hg.headers.map((h) => (
                      <th
                        key={h.id}
                        className={mergeClasses("h-9 px-3 text-start font-medium", h.column.id === "size" && "w-32")}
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
              {t("fileTable.page")} {current + 1} {t("fileTable.of")} {pages}
              <span className="mx-2 opacity-40">|</span>
              {shown.length} {t("fileTable.files")}
              {filtersOn && ` ${t("fileTable.filteredFrom")} ${rows.length} ${t("fileTable.totalFiles")}`}
            </div>
            <div className="flex items-center gap-1">
              <Button variant="ghost" size="icon" className="h-7 w-7" disabled={!table.getCanPreviousPage()} onClick={() => table.previousPage()} data-testid="page-prev">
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
                  {p + 1}
                </Button>
              ))}
              <Button variant="ghost" size="icon" className="h-7 w-7" disabled={!table.getCanNextPage()} onClick={() => table.nextPage()} data-testid="page-next">
                <ChevronRight className="rtl-flip" />
              </Button>
            </div>
          </div>

          <div className="flex items-center justify-between border-t border-[var(--border-subtle)] pt-3 text-sm" data-testid="selection-footer">
            <div className="text-[var(--text-secondary)]" data-testid="selection-status">
              {selectedShown.length} {t("fileTable.selected")}
              {selectedShown.length > 0 && (
                <>
                  {" · "}
                  <bdi dir="ltr">{formatBytes(selectedBytes)}</bdi>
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
              {starting ? t("fileTable.starting") : `${t("fileTable.downloadSelected")} (${selectedShown.length})`}
            </Button>
          </div>
        </>
      )}

      <DuplicateDialog
        open={dialogOpen}
        clashName={clashName}
        onOpenChange={(open) => {
          if (!open) {
            setDialogOpen(false);
            setClashName("");
            setPendingFiles([]);
          }
        }}
        onChoice={(c) => void onChoice(c)}
      />
    </div>
  );
}

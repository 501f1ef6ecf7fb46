// The file table's state: the listing's rows, the filters, the sorting, the page and the
// selection, and the table model over the current page.
import { useCallback, useEffect, useLayoutEffect, useMemo, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import {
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
import { requestFor } from "./downloadPlan";
import { Tick } from "./FileLine";
import {
  anyFilter,
  filterRows,
  listingModel,
  noFilters,
  offeredFilters,
  PAGE_SIZE,
  sortRows,
  type FileFilters,
  type FileRow,
  type SortColumn,
} from "./fileModel";

/** Set on the table once the rows of a new listing or filter are on screen (for the benchmark). */
const TABLE_PAINTED_ATTR = "data-painted";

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

export function useFileTable(listing: readonly unknown[], repoId: string) {
  const { t } = useTranslation();
  const [filters, setFilters] = useState<FileFilters>(noFilters);
  const [sorting, setSorting] = useState<SortingState>([]);
  const [rowSelection, setRowSelection] = useState<RowSelectionState>({});
  const [pagination, setPagination] = useState<PaginationState>({ pageIndex: 0, pageSize: PAGE_SIZE });
  const model = useMemo(() => listingModel(listing), [listing]);
  const { rows, formats, quants } = model;
  // Rows are selected by path. Another repository's listing starts with nothing selected; a
  // fresh listing of the same repository keeps the ticks of the paths it still holds. A new
  // listing goes back to the first page, and keeps only the chip filters whose chips it offers.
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
    setFilters((f) => offeredFilters(f, formats, quants));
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
            label={t("fileTable.selectPage")}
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

  const pageRows = table.getRowModel().rows;

  useEffect(() => {
    // A page past the end (the listing shrank) goes back to the last one.
    if (pages > 0 && current >= pages) setPagination((p) => ({ ...p, pageIndex: pages - 1 }));
  }, [pages, current]);

  return {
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
  };
}

export type FileTableState = ReturnType<typeof useFileTable>;

/** Marks the table once what the user sees has been painted (a frame, then a task after it). */
export function usePaintedMark(tableRef: RefObject<HTMLDivElement | null>, pageRows: unknown) {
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
  }, [tableRef, pageRows]);
}

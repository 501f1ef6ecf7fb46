// One file of the Local page's list, and the sort buttons over the list.
import type { MouseEvent as ReactMouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { File, Pencil } from "lucide-react";
import { Badge } from "../components/ui/badge";
import { Button } from "../components/ui/button";
import { Checkbox } from "../components/ui/checkbox";
import { SortButton } from "../components/ui/sort-button";
import { shownText } from "../lib/bidi";
import { formatBytes } from "../lib/format";
import { cn } from "../lib/utils";
import type { LocalModel, SortField, SortState } from "./logic";

export interface LocalRowProps {
  model: LocalModel;
  index: number;
  /** Where the virtual list places the row. */
  start: number;
  measure: (el: HTMLElement | null) => void;
  ticked: boolean;
  onTick: (ticked: boolean) => void;
  onRename: () => void;
  onMenu: (e: ReactMouseEvent) => void;
}

export function LocalRow({ model: m, index, start, measure, ticked, onTick, onRename, onMenu }: LocalRowProps) {
  const { t } = useTranslation();
  return (
    <div
      data-index={index}
      ref={measure}
      data-testid="local-row"
      data-path={m.path}
      className="absolute inset-x-0 top-0 flex items-center gap-3 border-b border-[var(--border-subtle)] px-4 py-2.5 transition-colors hover:bg-[#6263664d]"
      style={{ transform: `translateY(${start}px)` }}
      onContextMenu={onMenu}
    >
      <Checkbox checked={ticked} onCheckedChange={(c) => onTick(c === true)} data-testid="local-row-check" />
      <File size={16} className="shrink-0 text-muted-foreground" />
      <span className="min-w-0 flex-1 truncate text-sm" dir="ltr" title={shownText(m.path)} data-testid="local-row-name">
        {shownText(m.name)}
      </span>
      <div className="flex shrink-0 items-center gap-2">
        <Badge variant="outline" className="text-[10px]" dir="ltr">
          {m.extension}
        </Badge>
        <span className="w-20 text-end text-xs whitespace-nowrap text-muted-foreground">
          <bdi>{formatBytes(m.size)}</bdi>
        </span>
        <span className="w-32 text-end text-xs whitespace-nowrap text-muted-foreground tabular-nums">
          <bdi dir="ltr">{m.modified_at}</bdi>
        </span>
        <Button
          variant="ghost"
          size="icon"
          className="size-7 [&_svg]:size-3"
          aria-label={t("contextMenu.rename")}
          onClick={onRename}
          data-testid="local-row-rename"
        >
          <Pencil />
        </Button>
      </div>
    </div>
  );
}

export interface LocalSortButtonProps {
  field: SortField;
  label: string;
  sort: SortState;
  onSort: (field: SortField) => void;
  className?: string;
}

export function LocalSortButton({ field, label, sort, onSort, className }: LocalSortButtonProps) {
  return (
    <SortButton
      className={cn("flex text-xs font-medium text-muted-foreground", className)}
      data-testid={`sort-${field}`}
      aria-sort={sort.field === field ? (sort.direction === "asc" ? "ascending" : "descending") : undefined}
      onClick={() => onSort(field)}
    >
      {label}
    </SortButton>
  );
}

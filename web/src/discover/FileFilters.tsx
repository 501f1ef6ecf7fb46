// The file table's filters: the format and quantisation chips and the size range.
import { useTranslation } from "react-i18next";
import { Button } from "../components/ui/button";
import { Input } from "../components/ui/input";
import { ChipRow } from "./ChipRow";
import { noFilters } from "./fileModel";
import type { FileTableState } from "./useFileTable";

export function FileFilters({ files: { formats, quants, filters, filtersOn, changeFilters } }: { files: FileTableState }) {
  const { t } = useTranslation();
  return (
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
  );
}

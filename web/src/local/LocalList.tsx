// The Local page's list: the sort buttons over it and its rows, drawn as they scroll into view,
// or a hint where the folder holds no model file.
import { useRef } from "react";
import { useTranslation } from "react-i18next";
import { useVirtualizer } from "@tanstack/react-virtual";
import { Download } from "lucide-react";
import { Button } from "../components/ui/button";
import { Card, CardContent, CardHeader } from "../components/ui/card";
import { Checkbox } from "../components/ui/checkbox";
import { PlainButton } from "../components/ui/plain-button";
import { useUiStore } from "../stores/uiStore";
import { LocalRow, LocalSortButton } from "./LocalRow";
import type { LocalPageState } from "./useLocalPage";

const LINK_MARK = "\u0000";

const ROW_HEIGHT = 45;

export function LocalList({ page }: { page: LocalPageState }) {
  const { t } = useTranslation();
  const setPage = useUiStore((s) => s.setPage);
  const { shown, loading, sort, onSort, selection } = page;
  // One sentence around the link, in the order the language puts them.
  const emptyHint = t("local.emptyHint", { link: LINK_MARK }).split(LINK_MARK);

  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: shown.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    getItemKey: (i) => shown[i]?.path ?? i,
    overscan: 8,
  });

  return (
    <Card className="flex flex-col">
      <CardHeader className="flex flex-row items-center gap-2 space-y-0 py-3">
        <Button variant="ghost" size="sm" className="h-7 px-1" asChild>
          <label>
            <Checkbox checked={page.allTicked} onCheckedChange={page.toggleAllShown} data-testid="local-select-all" />
          </label>
        </Button>
        <LocalSortButton field="name" label={t("local.name")} sort={sort} onSort={onSort} />
        <LocalSortButton field="size" label={t("local.size")} sort={sort} onSort={onSort} className="ms-auto" />
        <LocalSortButton field="modified" label={t("local.modified")} sort={sort} onSort={onSort} className="ms-4" />
        <span className="w-16 shrink-0" />
      </CardHeader>
      <CardContent className="p-0">
        <div ref={scrollRef} className="h-[400px] overflow-y-auto" data-testid="local-list">
          {shown.length === 0 && !loading ? (
            <div className="flex flex-col items-center gap-2 py-12 text-muted-foreground" data-testid="local-empty">
              <Download size={32} />
              <p className="text-sm">{t("local.emptyTitle")}</p>
              <p className="text-xs">
                {emptyHint[0]}
                <PlainButton className="underline hover:text-[var(--text-primary)]" onClick={() => setPage("discover")}>
                  {t("local.browseLibrary")}
                </PlainButton>
                {emptyHint[1]}
              </p>
            </div>
          ) : (
            // The list's height is known only as it is measured: a run-time style.
            <div className="relative border-t border-[var(--border-subtle)]" style={{ height: virtualizer.getTotalSize() }}>
              {virtualizer.getVirtualItems().map((item) => {
                const m = shown[item.index];
                if (!m) return null;
                return (
                  <LocalRow
                    key={item.key}
                    model={m}
                    index={item.index}
                    start={item.start}
                    measure={virtualizer.measureElement}
                    ticked={selection.get(m.path) === true}
                    onTick={(on) => page.tick(m.path, on)}
                    onRename={() => page.actions.openRename(m)}
                    onMenu={(e) => page.openMenu(e, m)}
                  />
                );
              })}
            </div>
          )}
        </div>
      </CardContent>
    </Card>
  );
}

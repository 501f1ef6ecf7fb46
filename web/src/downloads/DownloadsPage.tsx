// Every task of the store, one card each, in the sections Active, Paused, Failed, Completed.
// Only the rows on screen are drawn: a batch of thousands of files stays smooth while
// transfers report progress.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { useTranslation } from "react-i18next";
import { useVirtualizer } from "@tanstack/react-virtual";
import { ArrowLeft, Download } from "lucide-react";
import { Button } from "../components/ui/button";
import { tasksInOrder, useDownloadStore } from "../stores/downloadStore";
import { useUiStore } from "../stores/uiStore";
import { DownloadCard } from "./DownloadCard";
import { SECTION_KEYS, listRows, type CardTask, type ListRows } from "./logic";

// What a heading and a card measure in the shipped theme (a card with a row of buttons is
// taller; the last card of a section has no gap under it). Estimates that hold mean the first
// measurement moves nothing, so opening the page lays it out once.
const HEADING_HEIGHT = 42;
const CARD_HEIGHT = 129;
const CARD_BUTTONS_HEIGHT = 169;
const CARD_GAP = 8; // the cards' pb-2

export function DownloadsPage() {
  const { t } = useTranslation();
  const tasks = useDownloadStore((s) => s.tasks);
  const all: CardTask[] = useDownloadStore(tasksInOrder);
  const setPage = useUiStore((s) => s.setPage);
  const listRef = useRef<HTMLDivElement>(null);
  // The layout's content area scrolls; the list is laid out inside it, below the heading.
  const [scroller, setScroller] = useState<{ el: HTMLElement | null; margin: number }>({ el: null, margin: 0 });

  const lastRows = useRef<ListRows | null>(null);
  const listed = useMemo(() => listRows(all, lastRows.current), [all]);
  lastRows.current = listed;
  const rows = listed.rows;

  // Stable callbacks: the list's measurements are recomputed only when the rows change.
  const estimateSize = useCallback(
    (i: number) => {
      const row = rows[i];
      if (!row || row.kind === "heading") return HEADING_HEIGHT;
      return (row.tall ? CARD_BUTTONS_HEIGHT : CARD_HEIGHT) - (row.last ? CARD_GAP : 0);
    },
    [rows],
  );
  const getItemKey = useCallback((i: number) => rows[i]?.key ?? i, [rows]);
  const getScrollElement = useCallback(() => scroller.el, [scroller.el]);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement,
    scrollMargin: scroller.margin,
    estimateSize,
    getItemKey,
    overscan: 3,
  });

  // The cards come one frame after the page: the page fades in from transparent, and opening it
  // is then two short tasks (the page and its place in the layout, then the cards on screen)
  // instead of one long one.
  const [cardsShown, setCardsShown] = useState(false);
  useEffect(() => {
    const frame = requestAnimationFrame(() => flushSync(() => setCardsShown(true)));
    return () => cancelAnimationFrame(frame);
  }, []);

  const empty = all.length === 0;
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list) return;
    let el: HTMLElement | null = list.parentElement;
    while (el && !/(auto|scroll)/.test(getComputedStyle(el).overflowY)) el = el.parentElement;
    const scrollEl = el ?? document.documentElement;
    const margin = list.getBoundingClientRect().top - scrollEl.getBoundingClientRect().top + scrollEl.scrollTop;
    setScroller((s) => (s.el === scrollEl && s.margin === margin ? s : { el: scrollEl, margin }));
  }, [empty]);

  if (empty) {
    return (
      <div className="flex flex-1 flex-col items-center justify-center gap-3 text-muted-foreground" data-testid="downloads-empty">
        <Download size={48} />
        <p className="text-[14px] font-medium">{t("downloads.emptyTitle")}</p>
        <p className="text-[12px]">{t("downloads.emptyHint")}</p>
        <Button variant="outline" size="sm" onClick={() => setPage("discover")}>
          <ArrowLeft className="rtl-flip" />
          {t("downloads.goToDiscover")}
        </Button>
      </div>
    );
  }

  return (
    <div data-testid="downloads-page">
      <h1 className="m-0 text-[20px] font-bold">{t("downloads.title")}</h1>
      <div ref={listRef} className="relative" style={{ height: virtualizer.getTotalSize() }}>
        {(cardsShown ? virtualizer.getVirtualItems() : []).map((item) => {
          const row = rows[item.index];
          if (!row) return null;
          return (
            <div
              key={item.key}
              data-index={item.index}
              ref={virtualizer.measureElement}
              className="absolute inset-x-0 top-0"
              style={{ transform: `translateY(${item.start - scroller.margin}px)` }}
            >
              {row.kind === "heading" ? (
                <h2 className="pt-4 pb-2 text-[12px] font-medium tracking-wider text-muted-foreground uppercase" data-testid={`section-${row.section}`}>
                  {t("format.labelCount", { label: t(SECTION_KEYS[row.section]), number: row.count })}
                </h2>
              ) : (
                <div className={row.last ? undefined : "pb-2"}>
                  <DownloadCard task={tasks.get(row.id)} />
                </div>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}

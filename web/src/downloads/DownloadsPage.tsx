// Every task of the store, one card each, in the sections Active, Paused, Failed, Completed.
// Only the rows on screen are drawn, at tops computed from known row heights (listLayout.ts):
// a batch of thousands of files stays smooth while transfers report progress or end at once.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { useTranslation } from "react-i18next";
import { ArrowLeft, Download } from "lucide-react";
import { Button } from "../components/ui/button";
import { tasksInOrder, useDownloadStore } from "../stores/downloadStore";
import { useUiStore } from "../stores/uiStore";
import { DownloadCard } from "./DownloadCard";
import { SECTION_KEYS, type CardTask, type SectionId } from "./logic";
import { CARD_GAP, firstRowFrom, groupRows, learnHeight, newRowHeights, rowAt, rowTops, visibleRange, type ListGroups, type RowKind } from "./listLayout";

const OVERSCAN = 3;

interface View {
  el: HTMLElement | null;
  /** The list's top in the scrolling area's content. */
  margin: number;
  top: number;
  height: number;
}

// The list's top in the scrolling area's content. Read anew with every look at the view: what
// sits above the list can change its height without a scroll or a resize of the area.
function listOffset(list: HTMLElement, scrollEl: HTMLElement): number {
  const base = scrollEl === document.documentElement ? 0 : scrollEl.getBoundingClientRect().top + scrollEl.clientTop;
  return list.getBoundingClientRect().top - base + scrollEl.scrollTop;
}

// A drawn row tells the layout what it measures; the observer reports after layout, so
// measuring forces no layout of its own.
function MeasuredRow({
  observer,
  top,
  section,
  id,
  kind,
  last,
  index,
  children,
}: {
  observer: ResizeObserver | null;
  top: number;
  section: SectionId;
  id: string | null;
  kind: RowKind;
  last: boolean;
  index: number;
  children: ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || !observer) return;
    observer.observe(el);
    return () => observer.unobserve(el);
  }, [observer]);
  return (
    <div
      ref={ref}
      data-index={index}
      data-section={section}
      data-task={id ?? undefined}
      data-kind={kind}
      data-last={last ? "" : undefined}
      className="absolute inset-x-0 top-0"
      style={{ transform: `translateY(${top}px)` }}
    >
      {children}
    </div>
  );
}

export function DownloadsPage() {
  const { t } = useTranslation();
  const tasks = useDownloadStore((s) => s.tasks);
  const all: CardTask[] = useDownloadStore(tasksInOrder);
  const setPage = useUiStore((s) => s.setPage);
  const listRef = useRef<HTMLDivElement>(null);
  // The layout's content area scrolls; the list is laid out inside it, below the heading.
  const [view, setView] = useState<View>({ el: null, margin: 0, top: 0, height: 0 });

  const lastGroups = useRef<ListGroups | null>(null);
  const groups = useMemo(() => groupRows(all, lastGroups.current), [all]);
  lastGroups.current = groups;
  const heights = useRef(newRowHeights()).current;
  const [heightsVersion, setHeightsVersion] = useState(0);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the heights change in place, with their version
  const tops = useMemo(() => rowTops(groups.sections, groups.rowCount, heights), [groups.sections, groups.rowCount, heights, heightsVersion]);
  // What the rows' observer needs of the last drawing.
  const drawnTops = useRef(tops);
  drawnTops.current = tops;
  const scroller = useRef<HTMLElement | null>(null);

  const [observer, setObserver] = useState<ResizeObserver | null>(null);
  useEffect(() => {
    if (typeof ResizeObserver === "undefined") return;
    const o = new ResizeObserver((entries) => {
      let changed = false;
      for (const e of entries) {
        const el = e.target as HTMLElement;
        const d = el.dataset;
        const size = e.borderBoxSize?.[0]?.blockSize ?? el.getBoundingClientRect().height;
        if (learnHeight(heights, d.section as SectionId, d.task ?? null, d.kind as RowKind, d.last !== undefined, size)) changed = true;
      }
      if (!changed) return;
      // Rows starting above the view that grew or shrank would move everything on screen: the
      // view moves with them, by what they changed together.
      const list = listRef.current;
      const scrollEl = scroller.current;
      let shift = 0;
      let margin = 0;
      let top = 0;
      if (list && scrollEl) {
        margin = listOffset(list, scrollEl);
        top = scrollEl.scrollTop - margin;
        const groups = lastGroups.current;
        if (top > 0 && groups) {
          const before = drawnTops.current;
          const r = firstRowFrom(before, top);
          shift = rowTops(groups.sections, groups.rowCount, heights)[r] - before[r];
        }
      }
      // Before the frame is painted, so that no row is seen over another or out of its place.
      flushSync(() => {
        setHeightsVersion((v) => v + 1);
        if (shift !== 0) setView((v) => ({ ...v, margin, top: top + shift }));
      });
      if (shift !== 0 && scrollEl) scrollEl.scrollTop += shift;
    });
    setObserver(o);
    return () => o.disconnect();
  }, [heights]);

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
    scroller.current = scrollEl;
    const read = () => {
      const margin = listOffset(list, scrollEl);
      const top = scrollEl.scrollTop - margin;
      const height = scrollEl.clientHeight;
      setView((v) => (v.el === scrollEl && v.margin === margin && v.top === top && v.height === height ? v : { el: scrollEl, margin, top, height }));
    };
    read();
    scrollEl.addEventListener("scroll", read, { passive: true });
    const sized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(read);
    sized?.observe(scrollEl);
    return () => {
      scroller.current = null;
      scrollEl.removeEventListener("scroll", read);
      sized?.disconnect();
    };
  }, [empty]);

  const range = cardsShown && view.el ? visibleRange(tops, view.top, view.height, OVERSCAN) : { start: 0, end: 0 };
  const drawn: ReactNode[] = [];
  for (let r = range.start; r < range.end; r++) {
    const row = rowAt(groups.sections, r);
    if (!row) continue;
    drawn.push(
      row.kind === "heading" ? (
        <MeasuredRow key={row.key} observer={observer} top={tops[r]} section={row.section} id={null} kind="heading" last={false} index={r}>
          <h2 className="pt-4 pb-2 text-[12px] font-medium tracking-wider text-muted-foreground uppercase" data-testid={`section-${row.section}`}>
            {t("format.labelCount", { label: t(SECTION_KEYS[row.section]), number: row.count })}
          </h2>
        </MeasuredRow>
      ) : (
        <MeasuredRow key={row.key} observer={observer} top={tops[r]} section={row.section} id={row.id} kind={row.rowKind} last={row.last} index={r}>
          <div className={row.last ? undefined : "pb-[var(--card-gap)]"}>
            <DownloadCard task={tasks.get(row.id)} />
          </div>
        </MeasuredRow>
      ),
    );
  }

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
      <div ref={listRef} className="relative" style={{ height: tops[tops.length - 1], "--card-gap": `${CARD_GAP}px` } as CSSProperties}>
        {drawn}
      </div>
    </div>
  );
}

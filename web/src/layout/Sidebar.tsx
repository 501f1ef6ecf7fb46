// The sidebar: the entries of the pages, with the count of listed downloads (of every status).
import { useLayoutEffect, useRef, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { Compass, Download, Library, Settings, Store, type LucideIcon } from "lucide-react";
import type { TranslationKey } from "../i18n";
import { clsx } from "clsx";
import { useDownloadStore } from "../stores/downloadStore";
import { useUiStore, type PageId } from "../stores/uiStore";
import { PlainButton } from "../components/ui/plain-button";
import { formatNumber } from "../lib/format";

interface Entry {
  page: PageId;
  icon: LucideIcon;
  label: TranslationKey;
}

const sidebarEntries: readonly Entry[] = [
  { page: "discover", icon: Compass, label: "sidebar.discover" },
  { page: "downloads", icon: Download, label: "sidebar.downloads" },
  { page: "local", icon: Library, label: "sidebar.local" },
  { page: "settings", icon: Settings, label: "sidebar.settings" },
  // The model library has no other way in.
  { page: "kel-market", icon: Store, label: "kelMarket.title" },
];

// The brand glow follows the pointer through these two properties (styles.css).
function trackPointer(e: MouseEvent<HTMLElement>) {
  const box = e.currentTarget.getBoundingClientRect();
  e.currentTarget.style.setProperty("--mouse-x", `${e.clientX - box.left}px`);
  e.currentTarget.style.setProperty("--mouse-y", `${e.clientY - box.top}px`);
}

/** The mark a start-up measure reads: set once the first sidebar is on screen, with its text. */
const SIDEBAR_PAINTED_MARK = "sidebar-painted";

export function Sidebar() {
  const { t } = useTranslation();
  const panel = useRef<HTMLElement>(null);
  // A layout effect runs in the commit itself, before the browser's next frame: a passive effect
  // would run only after that frame, and its animation frame would be the one after.
  useLayoutEffect(() => {
    if (performance.getEntriesByName(SIDEBAR_PAINTED_MARK).length) return;
    performance.mark("sidebar-committed");
    // The frame after the commit is the first one that shows it; the task after that frame runs
    // once it has been drawn.
    requestAnimationFrame(() =>
      setTimeout(() => {
        if (!performance.getEntriesByName(SIDEBAR_PAINTED_MARK).length) performance.mark(SIDEBAR_PAINTED_MARK, { detail: panel.current?.innerText ?? "" });
      }, 0),
    );
  }, []);
  const currentPage = useUiStore((s) => s.currentPage);
  const setPage = useUiStore((s) => s.setPage);
  const taskCount = useDownloadStore((s) => s.tasks.size);

  return (
    <aside
      className="sidebar-panel flex w-56 shrink-0 flex-col border-0 border-r border-solid border-r-[var(--border-subtle)] bg-[var(--bg-primary)]"
      onMouseMove={trackPointer}
      ref={panel}
      data-testid="sidebar"
    >
      <nav className="flex flex-1 flex-col gap-1 overflow-y-auto px-3 py-2">
        {sidebarEntries.map(({ page, icon: Icon, label }) => {
          const active = currentPage === page;
          const text = t(label);
          return (
            <PlainButton
              key={page}
              data-page={page}
              data-active={active || undefined}
              aria-current={active ? "page" : undefined}
              onClick={() => {
                if (!active) setPage(page);
              }}
              // The entry's own classes, none of which conflict: joined, not merged.
              className={clsx(
                "icon-btn-anim flex min-h-9 w-full shrink-0 cursor-pointer items-center gap-3 rounded-md border-0 border-l-2 border-solid px-3 py-1",
                "text-sm outline-none",
                active
                  ? "bg-[var(--accent-subtle)] text-[var(--accent)] border-l-[var(--accent)]"
                  : "bg-transparent text-[var(--text-secondary)] border-l-transparent hover:bg-[var(--bg-hover)]",
              )}
            >
              {/* The badge sits on the icon's corner, so that it takes no room from the label:
                  "Téléchargements" and its like stay whole beside it. */}
              <span className="relative flex shrink-0">
                <Icon className="size-4 shrink-0" aria-hidden />
                {page === "downloads" && taskCount > 0 && (
                  <span
                    data-testid="downloads-badge"
                    className="absolute -end-2 -top-2 inline-flex h-4 min-w-4 items-center justify-center rounded-full px-1 text-[10px] leading-none font-medium bg-[var(--accent)] text-[var(--accent-foreground)]"
                  >
                    {formatNumber(taskCount, 0)}
                  </span>
                )}
              </span>
              {/* A label too long for one line takes a second one; the whole text is also its
                  tooltip. */}
              <span className="line-clamp-2 min-w-0 flex-1 text-start leading-tight break-words" title={text} data-testid="sidebar-label">
                {text}
              </span>
            </PlainButton>
          );
        })}
      </nav>
    </aside>
  );
}

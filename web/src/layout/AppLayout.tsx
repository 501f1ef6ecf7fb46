// The window's layout: the title bar, the sidebar and the page shown.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { TitleBar } from "../chrome/TitleBar";
import { appWindow } from "../lib/bridge";
import { cn, warmClassMerge } from "../lib/utils";
import { useUiStore } from "../stores/uiStore";
import { prefetchLater } from "../lib/later";
import { PageSwitch } from "./PageSwitch";
import { Sidebar } from "./Sidebar";

/** Follows the window's maximised state: asked once, then again at every resize. */
function useMaximized(): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    let gone = false;
    let unlisten: (() => void) | undefined;
    const ask = () =>
      appWindow.isMaximized().then(
        (m) => !gone && setMaximized(Boolean(m)),
        () => {},
      );
    void ask();
    appWindow
      .onResized(() => void ask())
      .then(
        (u) => (gone ? u() : (unlisten = u)),
        () => {},
      );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);
  return maximized;
}

// The pages not shown at start, the closed menus and dialogs, the toaster and the file table come
// once the first frame is on screen and the page is idle; so does the class merge's table.
function usePrefetchedParts() {
  useEffect(() => {
    const load = () => {
      void prefetchLater();
      warmClassMerge();
    };
    if (typeof window.requestIdleCallback !== "function") {
      const timer = window.setTimeout(load, 200);
      return () => window.clearTimeout(timer);
    }
    const id = window.requestIdleCallback(load, { timeout: 2000 });
    return () => window.cancelIdleCallback(id);
  }, []);
}

function Content() {
  const currentPage = useUiStore((s) => s.currentPage);
  usePrefetchedParts();
  const main = useRef<HTMLElement>(null);
  const shownPage = useRef(currentPage);
  // Each page opens at its top, not at the scroll offset the page before it had (before paint).
  // The first page starts there anyway; setting it would lay the window out inside the first
  // render, before the first frame's own layout.
  useLayoutEffect(() => {
    if (shownPage.current === currentPage) return;
    shownPage.current = currentPage;
    if (main.current) main.current.scrollTop = 0;
  }, [currentPage]);
  return (
    <>
      <TitleBar />
      <div className="flex min-h-0 flex-1 overflow-hidden">
        <Sidebar />
        <main ref={main} className="min-w-0 flex-1 overflow-y-auto bg-[var(--bg-deepest)] p-6" data-testid="main-content">
          {/* Keyed by page: a page is created when shown and the entry animation plays again.
              At least as tall as the area, so that a page can centre its content in it. */}
          <div key={currentPage} className="page-enter flex min-h-full flex-col" data-testid="page" data-page={currentPage}>
            <PageSwitch />
          </div>
        </main>
      </div>
    </>
  );
}

export function AppLayout({ isWin10 }: { isWin10: boolean }) {
  const maximized = useMaximized();
  if (isWin10) {
    return (
      <div className="box-border h-screen w-screen select-none overflow-hidden bg-transparent p-[2px]" data-layout="framed">
        <div
          data-testid="frame"
          data-maximized={maximized || undefined}
          className={cn(
            "flex w-full min-w-[900px] min-h-[600px] flex-col overflow-hidden bg-[var(--bg-deepest)] text-[var(--text-primary)]",
            maximized ? "h-screen rounded-none" : "h-[calc(100vh-4px)] rounded-xl",
          )}
        >
          <Content />
        </div>
      </div>
    );
  }
  return (
    <div
      data-testid="frame"
      data-layout="plain"
      className="flex h-full w-full min-w-[900px] min-h-[600px] flex-col overflow-hidden bg-[var(--bg-deepest)] text-[var(--text-primary)]"
    >
      <Content />
    </div>
  );
}

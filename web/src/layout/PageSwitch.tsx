import { lazy, Suspense, type ComponentType } from "react";
import { DiscoverPage } from "../discover/DiscoverPage";
import type { TranslationKey } from "../i18n";
import { loadLater } from "../lib/later";
import { useUiStore } from "../stores/uiStore";

/**
 * A page that is not shown at start: its module is loaded when it is first shown, or earlier by
 * `prefetchLater`. Once loaded it renders at once, without a frame of nothing.
 */
function laterPage(load: () => Promise<ComponentType>): ComponentType {
  let loaded: ComponentType | null = null;
  const once = loadLater(() => load().then((c) => (loaded = c)));
  const Lazy = lazy(() => once().then((c) => ({ default: c })));
  return function Page() {
    const Shown = loaded ?? Lazy;
    return <Shown />;
  };
}

const DownloadsPage = laterPage(() => import("../downloads/DownloadsPage").then((m) => m.DownloadsPage));
const LocalPage = laterPage(() => import("../local/LocalPage").then((m) => m.LocalPage));
const SettingsPage = laterPage(() => import("../settings/SettingsPage").then((m) => m.SettingsPage));
const LibraryPage = laterPage(() => import("../library/LibraryPage").then((m) => m.LibraryPage));

const pages: Record<string, { component: ComponentType; title: TranslationKey }> = {
  discover: { component: DiscoverPage, title: "discover.pageTitle" },
  downloads: { component: DownloadsPage, title: "downloads.title" },
  local: { component: LocalPage, title: "local.title" },
  settings: { component: SettingsPage, title: "settings.title" },
  "kel-market": { component: LibraryPage, title: "kelMarket.title" },
};

/** The title bar's title key of a page id; none for an id outside the table. */
export function pageTitleKey(page: string): TranslationKey | null {
  return Object.hasOwn(pages, page) ? pages[page].title : null;
}

/** The page of the current page id; any other value shows Discover. */
export function PageSwitch() {
  const currentPage = useUiStore((s) => s.currentPage);
  const Page = (Object.hasOwn(pages, currentPage) ? pages[currentPage] : pages.discover).component;
  return (
    <Suspense fallback={null}>
      <Page />
    </Suspense>
  );
}

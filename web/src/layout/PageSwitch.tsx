// The page shown for the current page id, each but Discover loaded when first needed.
import { lazy, Suspense, type ComponentType } from "react";
import { DiscoverPage } from "../discover/DiscoverPage";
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

const pages: Record<string, ComponentType> = {
  discover: DiscoverPage,
  downloads: DownloadsPage,
  local: LocalPage,
  settings: SettingsPage,
  "kel-market": LibraryPage,
};

/** The page of the current page id; any other value shows Discover. */
export function PageSwitch() {
  const currentPage = useUiStore((s) => s.currentPage);
  const Page = Object.hasOwn(pages, currentPage) ? pages[currentPage] : pages.discover;
  return (
    <Suspense fallback={null}>
      <Page />
    </Suspense>
  );
}

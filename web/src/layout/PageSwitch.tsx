import type { ComponentType } from "react";
import { DiscoverPage } from "../discover/DiscoverPage";
import { DownloadsPage } from "../downloads/DownloadsPage";
import { LocalPage } from "../local/LocalPage";
import { SettingsPage } from "../settings/SettingsPage";
import { LibraryPage } from "../library/LibraryPage";
import type { TranslationKey } from "../i18n";
import { useUiStore } from "../stores/uiStore";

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
  return <Page />;
}

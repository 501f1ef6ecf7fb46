// The title bar's title of each page, by page id.
import type { TranslationKey } from "../i18n";

const titles: Record<string, TranslationKey> = {
  discover: "discover.pageTitle",
  downloads: "downloads.title",
  local: "local.title",
  settings: "settings.title",
  "kel-market": "kelMarket.title",
};

/** The title bar's title key of a page id; none for an id outside the table. */
export function pageTitleKey(page: string): TranslationKey | null {
  return Object.hasOwn(titles, page) ? titles[page] : null;
}

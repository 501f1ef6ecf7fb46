// Run when the page is built, not in the page: the first frame's markup from the page's own
// components, in the state the page starts in, with each text a mark ("\uE000key\uE000") that
// the entry page's script fills from the start language's table.
import { renderToString } from "react-dom/server";
import i18n from "../i18n";
import enUS from "../i18n/locales/en-US";
import { AppRoot } from "../layout/AppRoot";
import { TEXT_MARK } from "./marks";

export function renderFirstFrame(): string {
  // The page's own text set-up, with every text of its language replaced by its mark.
  const marks = Object.fromEntries(Object.keys(enUS).map((key) => [key, TEXT_MARK + key + TEXT_MARK]));
  i18n.addResourceBundle(i18n.language, "translation", marks, true, true);
  return renderToString(<AppRoot />);
}

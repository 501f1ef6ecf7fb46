// Run when the page is built (and by its tests), not in the page: the first frame's markup from
// the page's own components, in the state the page starts in, with each text a mark
// ("\uE000key\uE000") that the entry page's script fills from the start language's table.
import { renderToString } from "react-dom/server";
import i18n from "../i18n";
import enUS from "../i18n/locales/en-US";
import { AppRoot } from "../layout/AppRoot";
import { TEXT_MARK } from "./marks";

const MARKS_LANGUAGE = "x-marks";

export async function renderFirstFrame(): Promise<string> {
  // The page's own text set-up, in a language whose every text is its mark.
  const marks = Object.fromEntries(Object.keys(enUS).map((key) => [key, TEXT_MARK + key + TEXT_MARK]));
  i18n.addResourceBundle(MARKS_LANGUAGE, "translation", marks, true, true);
  const language = i18n.language;
  await i18n.changeLanguage(MARKS_LANGUAGE);
  try {
    // React's hints for the document's head (an image preload) have no place in the page's body.
    return renderToString(<AppRoot />).replace(/^(<link [^>]*\/>)+/, "");
  } finally {
    await i18n.changeLanguage(language);
  }
}

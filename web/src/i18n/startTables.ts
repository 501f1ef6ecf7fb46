// The entry page's table of the start languages' built table files.
import { supportedLanguages } from "./languages.ts";

// The start language's table is asked for by the entry page's start-up script (a module
// preload), so that it comes with the page module instead of after the module has run. The
// script picks the language the way the page does, from the list's codes in the list's order;
// each code maps to its table's built file ("" for none: en-US is in the page module). A wrong
// pick costs a fetch, never the language: the page still loads the table it chose itself.
const START_TABLES = "__BRISEL_START_TABLES__";

/** The entry page with the script's table of files; `files` maps a code to its built file. */
export function withStartTables(html: string, files: ReadonlyMap<string, string>): string {
  if (!html.includes(START_TABLES)) throw new Error(`the entry page lacks ${START_TABLES}`);
  const tables: Record<string, string> = {};
  for (const { code } of supportedLanguages) tables[code] = files.get(code) ?? "";
  return html.replace(START_TABLES, JSON.stringify(tables));
}

// The entry page's first frame: the page's components rendered when the page is built, shown by
// the entry page's script in the start language before the page module has run, and taken over
// by React (hydrated) once it has.
import { createServer } from "vite";
import react from "@vitejs/plugin-react";
import { isRtlLanguage } from "../i18n/languages.ts";
import { TEXT_MARK } from "./marks.ts";

const FRAME = "__BRISEL_FIRST_FRAME__";
const TEXTS = "__BRISEL_FIRST_TEXTS__";

/** What the entry page's script needs: the hub's address (the first frame shows the default
 * source line), per language the first frame's texts that differ from en-US's, and the
 * languages written right to left (the frame takes its language's direction). */
export interface FirstTexts {
  hub: string;
  tables: Record<string, Record<string, string>>;
  rtl: string[];
}

const marked = new RegExp(`${TEXT_MARK}([^${TEXT_MARK}]*)${TEXT_MARK}`, "g");

/** The keys of the texts in a marked frame, each once, in the order they come. */
export function frameKeys(frame: string): string[] {
  return [...new Set([...frame.matchAll(marked)].map((m) => m[1]))];
}

/** The texts of `keys` per language; a language's text equal to en-US's is left to the fallback. */
export function firstTexts(keys: readonly string[], hub: string, tables: ReadonlyMap<string, Record<string, string>>): FirstTexts {
  const enUS = tables.get("en-US");
  if (!enUS) throw new Error("no en-US table");
  const out: FirstTexts = { hub, tables: {}, rtl: [...tables.keys()].filter(isRtlLanguage) };
  for (const [code, table] of tables) {
    const own: Record<string, string> = {};
    for (const key of keys) {
      if (!(key in enUS)) throw new Error(`the first frame's text ${key} is not in the en-US table`);
      // A first frame's text is shown as it stands: nothing is put into it.
      if (enUS[key].includes("{{")) throw new Error(`the first frame's text ${key} takes values`);
      if (code === "en-US" || (Object.hasOwn(table, key) && table[key] !== enUS[key])) own[key] = Object.hasOwn(table, key) ? table[key] : enUS[key];
    }
    out.tables[code] = own;
  }
  return out;
}

// Inside an inline script: no "</script>", no line ends that JavaScript does not allow in a string.
const scriptJson = (v: unknown) =>
  JSON.stringify(v)
    .replace(/</g, "\\u003c")
    .replace(/\u2028/g, "\\u2028")
    .replace(/\u2029/g, "\\u2029");

/** The entry page with its first frame and texts; without a frame (a development server) the
 * script finds no en-US texts and leaves the first frame to React. */
export function withFirstFrame(html: string, frame: string, texts: FirstTexts | null): string {
  if (!html.includes(FRAME) || !html.includes(TEXTS)) throw new Error(`the entry page lacks ${FRAME} or ${TEXTS}`);
  return html.replace(FRAME, () => frame).replace(TEXTS, () => scriptJson(texts ?? { hub: "", tables: {}, rtl: [] }));
}

/** Renders the first frame with the page's own modules (in Node, through a Vite server of its
 * own) and gathers its texts from every language's table. */
export async function buildFirstFrame(root: string, define: Record<string, string>): Promise<{ frame: string; texts: FirstTexts }> {
  const server = await createServer({
    configFile: false,
    root,
    logLevel: "error",
    appType: "custom",
    define,
    plugins: [react()],
    server: { middlewareMode: true, hmr: false, ws: false },
  });
  try {
    const { HUB_BASE_URL } = (await server.ssrLoadModule("/src/lib/hub.ts")) as { HUB_BASE_URL: string };
    const { tableLanguages } = (await server.ssrLoadModule("/src/i18n/index.ts")) as { tableLanguages: readonly string[] };
    const tables = new Map<string, Record<string, string>>();
    for (const code of tableLanguages) {
      const mod = (await server.ssrLoadModule(`/src/i18n/locales/${code}.ts`)) as { default: Record<string, string> };
      tables.set(code, mod.default);
    }
    const { renderFirstFrame } = (await server.ssrLoadModule("/src/firstFrame/render.tsx")) as { renderFirstFrame(): Promise<string> };
    const frame = await renderFirstFrame();
    return { frame, texts: firstTexts(frameKeys(frame), HUB_BASE_URL, tables) };
  } finally {
    await server.close();
  }
}

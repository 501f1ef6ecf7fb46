import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import type { Plugin } from "vite";
import { browserslistToTargets, transform } from "lightningcss";
import { readFileSync } from "node:fs";
import { withStartTables } from "./src/i18n/startTables.ts";
import { buildFirstFrame, withFirstFrame } from "./src/firstFrame/build.ts";

// The program's version: the native build passes its project version; a page built on its own
// takes the package's.
const packageVersion = (JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8")) as { version: string }).version;
const appVersion = process.env.BRISEL_VERSION || packageVersion;

// The page runs in Qt WebEngine 6.4 (Chromium 102) from the shell's own origin. Lightning CSS
// lowers what the utility classes emit (oklch(), color-mix(), nesting) to what that engine applies.
const cssTargets = browserslistToTargets(["chrome 102"]);

// The finished sheet goes once more through Lightning CSS, which takes out what Chromium 102 never
// applies or chokes on (after the lowering, which writes some of it):
// - "@supports (color: lab(0% 0 0))" and the like guard colours that engine lacks (Chromium 111),
//   beside the lowered fallbacks it uses.
// - Layer statements ("@layer components;"): with them beside layer blocks, a reload of the page
//   spins its renderer for ever. Layer blocks come in their intended order, so they can go.
const laterColour = /^(?:color-mix|lab|lch|oklab|oklch)\(/;

export function sheetForChromium102(css: string): string {
  return transform({
    filename: "style.css",
    code: Buffer.from(css),
    minify: true,
    targets: cssTargets,
    visitor: {
      Rule: {
        supports: (rule) => {
          const c = rule.value.condition;
          return c.type === "declaration" && laterColour.test(c.value) ? [] : rule;
        },
        "layer-statement": () => [],
      },
    },
  }).code.toString();
}

function sheetForChromium102Plugin(): Plugin {
  return {
    name: "brisel-sheet-for-chromium-102",
    enforce: "post",
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle))
        if (file.type === "asset" && file.fileName.endsWith(".css")) file.source = sheetForChromium102(String(file.source));
    },
  };
}

// The sheet goes into the entry page: the first frame, drawn by the entry page itself, then
// waits for no further file (each one is served through the shell's GUI thread).
function inlineSheetPlugin(): Plugin {
  return {
    name: "brisel-inline-sheet",
    enforce: "post",
    generateBundle(_options, bundle) {
      const page = bundle["index.html"];
      if (page?.type !== "asset") return;
      let html = String(page.source);
      for (const file of Object.values(bundle)) {
        if (file.type !== "asset" || !file.fileName.endsWith(".css")) continue;
        const link = new RegExp(`<link rel="stylesheet"[^>]*href="/${file.fileName}"[^>]*>`);
        if (!link.test(html)) continue;
        const sheet = String(file.source);
        if (/<\/style/i.test(sheet)) throw new Error(`${file.fileName} would end its style element`);
        html = html.replace(link, () => `<style nonce="__BRISEL_STYLE_NONCE__">${sheet}</style>`);
        delete bundle[file.fileName];
      }
      page.source = html;
    },
  };
}

// Writes the built file of each language's table into the entry page's start-up script.
const tableModule = /\/src\/i18n\/locales\/([^/]+)\.ts$/;

function startTablesPlugin(): Plugin {
  return {
    name: "brisel-start-tables",
    transformIndexHtml: {
      order: "post",
      handler(html, ctx) {
        const files = new Map<string, string>();
        for (const file of Object.values(ctx.bundle ?? {})) {
          const code = file.type === "chunk" ? tableModule.exec(file.facadeModuleId ?? "")?.[1] : undefined;
          if (code) files.set(code, "/" + file.fileName);
        }
        if (ctx.bundle && files.size === 0) throw new Error("no table modules in the bundle");
        return withStartTables(html, files);
      },
    },
  };
}

// The first frame's markup and texts go into the entry page (src/firstFrame); a development
// server leaves the first frame to React.
function firstFramePlugin(): Plugin {
  return {
    name: "brisel-first-frame",
    transformIndexHtml: {
      // After the build's own treatment of the entry page, which would rewrite the frame's style
      // element: the frame has to stay as React wrote it.
      order: "post",
      async handler(html, ctx) {
        if (ctx.server) return withFirstFrame(html, "", null);
        const { frame, texts } = await buildFirstFrame(import.meta.dirname, { __APP_VERSION__: JSON.stringify(appVersion) });
        return withFirstFrame(html, frame, texts);
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), sheetForChromium102Plugin(), inlineSheetPlugin(), startTablesPlugin(), firstFramePlugin()],
  base: "/",
  define: { __APP_VERSION__: JSON.stringify(appVersion) },
  server: { host: "localhost", port: 14200, strictPort: true },
  css: {
    transformer: "lightningcss",
    lightningcss: { targets: cssTargets },
  },
  build: {
    target: "chrome102",
    cssTarget: "chrome102",
    cssMinify: "lightningcss",
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    // One module and one style sheet: the policy hashes the page module.
    cssCodeSplit: false,
    modulePreload: false,
    chunkSizeWarningLimit: 4096,
    rolldownOptions: {
      // Pure ASCII modules: the engine keeps an ASCII script in one byte a character, where a
      // single "é" or "—" makes it decode and parse the whole module as two-byte text.
      output: { charset: "ascii" },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    setupFiles: ["src/test/setup.ts"],
    // The page tests run beside the desktop suites, which load the machine: a render of every
    // page can take several seconds there.
    testTimeout: 20000,
  },
});

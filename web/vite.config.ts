import { defineConfig } from "vitest/config";
import type { Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { browserslistToTargets } from "lightningcss";

// The page runs in Qt WebEngine 6.4 (Chromium 102) from the shell's own origin. Lightning CSS
// lowers what the utility classes emit (oklch(), color-mix(), nesting) to what that engine applies.
const cssTargets = browserslistToTargets(["chrome 102"]);

// Chromium 102 locks up on reloading a page whose style sheet holds a layer statement
// ("@layer components;") beside layer blocks: the renderer spins and never finishes the entry page.
// Layer blocks come in their intended order, so the statements can go.
export function dropLayerStatements(css: string): string {
  return css.replace(/@layer\s+[\w-]+(?:\s*,\s*[\w-]+)*\s*;/g, "");
}

function layerStatementsOut(): Plugin {
  return {
    name: "brisel-layer-statements-out",
    enforce: "post",
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle))
        if (file.type === "asset" && file.fileName.endsWith(".css")) file.source = dropLayerStatements(String(file.source));
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), layerStatementsOut()],
  base: "/",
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
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    setupFiles: ["src/test/setup.ts"],
  },
});

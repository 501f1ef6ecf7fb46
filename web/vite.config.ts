import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { browserslistToTargets } from "lightningcss";

// The page runs in Qt WebEngine 6.4 (Chromium 102) from the shell's own origin. Lightning CSS
// lowers what the utility classes emit (oklch(), color-mix(), nesting) to what that engine applies.
const cssTargets = browserslistToTargets(["chrome 102"]);

export default defineConfig({
  plugins: [react(), tailwindcss()],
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

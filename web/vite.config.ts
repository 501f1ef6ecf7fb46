import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The page runs in Qt WebEngine 6.4 (Chromium 102) from the shell's own origin.
export default defineConfig({
  plugins: [react()],
  base: "/",
  server: { host: "localhost", port: 14200, strictPort: true },
  build: {
    target: "chrome102",
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    // One module and one style sheet: the policy hashes the page module.
    cssCodeSplit: false,
    modulePreload: false,
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts"],
  },
});

// The page's lint: TypeScript's recommended rules, the rules of hooks, and no import circles.
import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";
import importX from "eslint-plugin-import-x";
import globals from "globals";

export default tseslint.config({ ignores: ["dist/", "node_modules/"] }, js.configs.recommended, ...tseslint.configs.recommended, {
  files: ["**/*.{ts,tsx,js,mjs}"],
  languageOptions: { globals: { ...globals.browser, ...globals.node } },
  plugins: { "react-hooks": reactHooks, import: importX },
  settings: { "import-x/resolver": { node: { extensions: [".ts", ".tsx", ".js", ".mjs", ".json"] } } },
  rules: {
    // The two rules of hooks; the compiler-readiness rules of the plugin's presets are left out.
    "react-hooks/rules-of-hooks": "error",
    "react-hooks/exhaustive-deps": "error",
    "import/no-cycle": "error",
    "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
  },
});

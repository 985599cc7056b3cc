// The page's lint rules. Kept beside the linter's own packages, which this
// folder installs (see package.json here), so that its imports find them.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

// Every rule of the hooks plugin's recommended set, each an error.
const hooksRules = Object.fromEntries(
  Object.keys(reactHooks.configs.flat.recommended.rules).map((name) => [name, "error"]),
);

export default tseslint.config(
  { ignores: ["dist/**", "lint/**", "node_modules/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommendedTypeChecked,
  {
    files: ["src/**/*.{ts,tsx}", "vite.config.ts"],
    languageOptions: {
      globals: globals.browser,
      parserOptions: { projectService: true, tsconfigRootDir: new URL("..", import.meta.url).pathname },
    },
    plugins: { "react-hooks": reactHooks },
    rules: hooksRules,
  },
  // A test hands `act` an async function so that React flushes what it
  // started, whether or not the function awaits; it writes through a field's
  // own value setter as a user's typing does.
  {
    files: ["src/**/*.test.{ts,tsx}", "src/test/**"],
    rules: {
      "@typescript-eslint/require-await": "off",
      "@typescript-eslint/unbound-method": "off",
    },
  },
  {
    files: ["browser/**/*.{mjs,mts}", "eslint.config.js"],
    ...tseslint.configs.disableTypeChecked,
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);

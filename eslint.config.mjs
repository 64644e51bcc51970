// Lint rules for the dashboard (frontend/) and the browser tests (tests/e2e/).
// The tools live in tools/lint (their own TypeScript, apart from the dashboard's):
//   npm --prefix tools/lint run lint
import { createRequire } from "node:module";

const require = createRequire(new URL("./tools/lint/package.json", import.meta.url));
const js = require("@eslint/js");
const reactHooks = require("eslint-plugin-react-hooks");
const globals = require("globals");
const tseslint = require("typescript-eslint");

const unused = ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrors: "none" }];

export default tseslint.config(
  { ignores: ["**/node_modules/**", "**/dist/**", "build*/**", "tools/**"] },
  {
    files: ["frontend/src/**/*.{ts,tsx}", "frontend/*.ts"],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    plugins: { "react-hooks": reactHooks },
    languageOptions: { globals: { ...globals.browser } },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "react-hooks/exhaustive-deps": "error",
      "@typescript-eslint/no-unused-vars": unused,
      // One import per module, and lib/ and ui/ only through their index from outside.
      "no-duplicate-imports": ["error", { includeExports: false }],
      "no-restricted-imports": [
        "error",
        { patterns: [{ group: ["../lib/*", "../ui/*", "../../lib/*", "../../ui/*"], message: "Import from the folder's index." }] },
      ],
    },
  },
  {
    files: ["tests/e2e/**/*.mjs", "eslint.config.mjs"],
    extends: [js.configs.recommended],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
    rules: { "no-unused-vars": unused },
  },
);

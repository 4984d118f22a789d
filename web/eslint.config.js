// The page's lint: typescript-eslint's strict type-checked rules over the
// page and its tests (tsconfig.test.json holds both); warnings fail too
// (npm run lint), with two rules eased where the code reads plainer. The generated API types are not ours to lint.
import js from "@eslint/js";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/", "docs/", "scripts/", "src/api/schema.d.ts", "src/api/events.d.ts", "vite.config.ts", "eslint.config.js"] },
  js.configs.recommended,
  ...tseslint.configs.strictTypeChecked,
  {
    languageOptions: { parserOptions: { project: ["./tsconfig.test.json"], tsconfigRootDir: import.meta.dirname } },
    rules: {
      // `onClick={() => setX(v)}` says what it does; braces around it say nothing more.
      "@typescript-eslint/no-confusing-void-expression": ["error", { ignoreArrowShorthand: true }],
      // A number in a text reads as it is ("1024 × 768").
      "@typescript-eslint/restrict-template-expressions": ["error", { allowNumber: true }],
      // A name starting with "_" is left out on purpose (a rest's dropped member).
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_", destructuredArrayIgnorePattern: "^_" }],
      // node's test() is awaited by its runner.
      "@typescript-eslint/no-floating-promises": [
        "error",
        { allowForKnownSafeCalls: [{ from: "package", package: "node:test", name: ["test", "suite", "describe", "it"] }] },
      ],
    },
  },
  {
    // The canvas's work must never fail unseen: every promise is awaited or
    // handed to the one function that reports its failure; `void` is no way out.
    files: ["src/canvas/**/*.ts", "src/stores/canvas/**/*.ts"],
    rules: {
      "@typescript-eslint/no-floating-promises": [
        "error",
        { ignoreVoid: false, allowForKnownSafeCalls: [{ from: "package", package: "node:test", name: ["test", "suite", "describe", "it"] }] },
      ],
    },
  },
  {
    // A test's stand-ins answer an async interface without waiting for anything.
    files: ["**/*.test.ts"],
    rules: { "@typescript-eslint/require-await": "off" },
  },
);

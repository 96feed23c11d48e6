// Lint for the UI layer: TypeScript's recommended rules plus React's hook
// rules. A missing effect dependency is an error, not a warning: a stale
// value in an effect is a real fault (a listener on the wrong connection, a
// refresh that never reruns).
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    // The promise rules need the types: a promise nobody awaits loses its
    // failure without a word, and one handed where a callback returns nothing
    // (an event handler) fails the same way.
    languageOptions: { parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname } },
    rules: {
      "@typescript-eslint/no-floating-promises": "error",
      "@typescript-eslint/no-misused-promises": "error",
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      // Leading underscores mark parameters a placeholder takes but does not use yet.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
);

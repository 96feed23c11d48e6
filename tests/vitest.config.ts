import { defineConfig } from "vitest/config";

// Each file starts real app processes; two cores run one file at a time best.
export default defineConfig({
  test: {
    include: ["e2e/**/*.test.ts", "tooling/**/*.test.ts"],
    testTimeout: 60000,
    hookTimeout: 90000,
    fileParallelism: false,
  },
});

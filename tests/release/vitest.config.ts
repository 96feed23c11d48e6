import { resolve } from "node:path";
import { defineConfig } from "vitest/config";

// The release test (tests/release/run.sh builds the releases first). Each
// test runs installed programs that download, swap and restart: generous
// limits, one at a time.
export default defineConfig({
  root: resolve(__dirname, ".."),
  test: {
    include: ["release/**/*.test.ts"],
    testTimeout: 600000,
    hookTimeout: 300000,
    fileParallelism: false,
  },
});

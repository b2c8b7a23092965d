import { defineConfig } from "vitest/config";

// The browser tests: chromium through playwright-core against the preview (scripts/preview.sh).
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.test.ts"],
    testTimeout: 60_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});

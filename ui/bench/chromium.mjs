// What the browser benchmarks share: Debian's Chromium launched as the browser tests launch it, and
// the page's own code bundled from src into one script that a blank page can load.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { build } from "vite";

const ui = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");

export function launchChromium() {
  return chromium.launch({
    executablePath: process.env.DUPEWISE_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
}

// `entry` (a path from ui/) as one IIFE script exposing its exports as `window[name]`.
export async function bundle({ entry, name, plugins = [], define = {} }) {
  const out = mkdtempSync(path.join(tmpdir(), "dupewise-bench-"));
  try {
    await build({
      configFile: false,
      logLevel: "warn",
      root: ui,
      plugins,
      define,
      resolve: { alias: { "@": path.join(ui, "src") } },
      build: {
        outDir: out,
        emptyOutDir: true,
        lib: { entry: path.join(ui, entry), formats: ["iife"], name, fileName: () => "bundle.js" },
      },
    });
    return readFileSync(path.join(out, "bundle.js"), "utf8");
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

// "Export Report" on the results screen of the real page, through the preview (scripts/preview.sh)
// against the real core and the fake services: a deep scan of a generated drive whose files are
// nearly all duplicates, then the export, timed from the click to the saved message, with the
// main thread's tasks over 50 ms and the longest gap between animation frames meanwhile.
// The page must be built (ui/dist) and dupewise-cli present (DUPEWISE_PREVIEW_BUILD names its build
// folder, build/ by default; a release build shows the core's own cost of the save).
//
//   node bench/export_report.mjs [files, default 110000]
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import readline from "node:readline";
import { launchChromium } from "./chromium.mjs";

const files = Number(process.argv[2] ?? 110_000);
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
const home = mkdtempSync(path.join(tmpdir(), "dupewise-export-bench-"));
const desktop = path.join(home, "Desktop");
mkdirSync(desktop);
mkdirSync(path.join(home, "config"));
writeFileSync(path.join(home, "config", "user-dirs.dirs"), `XDG_DESKTOP_DIR="${desktop}"\n`);

const child = spawn(path.join(root, "scripts/preview.sh"), [], {
  env: {
    ...process.env,
    DUPEWISE_PREVIEW_NO_BUILD: "1",
    DUPEWISE_GRAPH_URL: "",
    XDG_CONFIG_HOME: path.join(home, "config"),
  },
  stdio: ["ignore", "pipe", "pipe"],
});
let fakeUrl = "";
readline.createInterface({ input: child.stderr }).on("line", (line) => {
  const match = /fake services on port (\d+)/.exec(line);
  if (match) fakeUrl = `http://127.0.0.1:${match[1]}`;
});
const url = await new Promise((resolve, reject) => {
  readline.createInterface({ input: child.stdout }).on("line", (line) => {
    if (line.startsWith("READY ")) resolve(line.slice(6));
  });
  child.on("exit", (code) => reject(new Error(`the preview ended early (${code})`)));
});
const control = async (name, body) => {
  const response = await fetch(`${fakeUrl}/_control/${name}`, { method: "POST", body: JSON.stringify(body ?? {}) });
  if (!response.ok) throw new Error(`${name}: ${response.status}`);
  return response.json();
};

const browser = await launchChromium();
try {
  await control("generate", { folders: 200, files, dupes: 0.9, seed: 7 });
  const page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
  await page.goto(url);
  const opened = async () => (await (await fetch(new URL("preview/opened", url))).json()).length;
  const before = await opened();
  await page.getByRole("button", { name: "Sign In Personal" }).click();
  while ((await opened()) <= before) await page.waitForTimeout(50);
  const authUrl = (await (await fetch(new URL("preview/opened", url))).json())[before];
  const signInPage = await (await fetch(authUrl)).text();
  const callback = /id="accept" href="([^"]+)"/.exec(signInPage)[1].replaceAll("&amp;", "&");
  await fetch(new URL("preview/callback", url), { method: "POST", body: callback });
  await page.getByText("Account Details").waitFor();

  await page.getByRole("button", { name: "Folders", exact: true }).click();
  await page.getByRole("button", { name: "Scan Entire Drive" }).click();
  await page.getByRole("dialog", { name: "Select Scan Mode" }).getByText("Deep Scan", { exact: true }).click();
  await page.getByText("Live Scan in Progress").waitFor({ state: "detached", timeout: 600_000 });

  // Cheap probes only: a task observer, a frame loop and an observer on the export button.
  await page.evaluate(() => {
    const probe = { longTasks: [], longestFrameGap: 0, running: true, built: 0, saved: 0, start: 0 };
    new PerformanceObserver((list) => probe.longTasks.push(...list.getEntries().map((e) => e.duration))).observe({
      type: "longtask",
    });
    let last = performance.now();
    const frame = (now) => {
      probe.longestFrameGap = Math.max(probe.longestFrameGap, now - last);
      last = now;
      if (probe.running) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    const button = [...document.querySelectorAll("button")].find((b) => b.textContent === "Export Report");
    new MutationObserver(() => {
      if (!probe.built && button.textContent.includes("Exporting 100%")) probe.built = performance.now();
    }).observe(button, { subtree: true, childList: true, characterData: true });
    button.addEventListener("click", () => (probe.start = performance.now()), { capture: true });
    window.__probe = probe;
  });
  await page.getByRole("button", { name: "Export Report" }).click();
  await page.waitForFunction(
    () => {
      const saved = [...document.querySelectorAll("[role=status]")].some((e) => e.textContent.includes("Report saved"));
      if (saved && !window.__probe.saved) window.__probe.saved = performance.now();
      return saved;
    },
    null,
    { polling: 50, timeout: 180_000 },
  );
  const probe = await page.evaluate(() => {
    window.__probe.running = false;
    return window.__probe;
  });
  const ms = Math.round(probe.saved - probe.start);
  const built = Math.round(probe.built - probe.start);
  const report = readdirSync(desktop).find((name) => name.endsWith(".csv"));
  const text = readFileSync(path.join(desktop, report), "utf8");
  const lines = text.split("\n").length - 2;
  const longest = probe.longTasks.length ? Math.max(...probe.longTasks) : 0;
  console.log(
    `export of ${lines} files (${(Buffer.byteLength(text) / 1e6).toFixed(1)} MB): ${ms} ms from the click to the saved ` +
      `message; the text built in ${built} ms, then the 300 ms pause and save_csv_report; tasks over 50 ms: ${probe.longTasks.length} (longest ${longest.toFixed(0)} ms); ` +
      `longest gap between frames ${probe.longestFrameGap.toFixed(0)} ms`,
  );
} finally {
  await browser.close();
  child.kill("SIGTERM");
  rmSync(home, { recursive: true, force: true });
}

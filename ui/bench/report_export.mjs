// Building the CSV report of 100,000 files in Chromium: wall time, and how responsive the page
// stays meanwhile (the longest task on the main thread, tasks over 50 ms, the longest gap between
// animation frames). The report code is bundled from src/features/cleanup/report.ts as the page
// uses it, with its default pause between chunks; the 300 ms settle and the bridge call that
// follow it in the page are not included.
//
//   node bench/report_export.mjs [files, default 100000]
import { bundle, launchChromium } from "./chromium.mjs";

const files = Number(process.argv[2] ?? 100_000);

const code = await bundle({ entry: "src/features/cleanup/report.ts", name: "Report" });
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.setContent("<!doctype html><p id=p>0%</p>");
  await page.addScriptTag({ content: code });
  if (process.env.NOPAUSE) await page.evaluate(() => (window.NOPAUSE = true));
  const figures = await page.evaluate(async (count) => {
    const groups = [];
    for (let g = 0; g < count / 2; g += 1) {
      const file = (id, name) => ({
        id,
        name,
        size: 123_456,
        path: `/drive/root:/Photos/Trip ${g % 97}`,
        last_modified: "2025-01-31T09:05:07Z",
        mime_type: "image/jpeg",
        download_url: null,
        hash: null,
      });
      groups.push({
        group_id: `g${g}`,
        match_type: "hash",
        files: [file(`a${g}`, `Ünïcødé, "${g}".jpg`), file(`b${g}`, `IMG_${g}.jpg`)],
      });
    }
    const results = {
      total_files_scanned: count,
      duplicate_groups: groups,
      total_duplicates: count / 2,
      wasted_space: 0,
      scan_mode: "deep",
      skipped_folders: 0,
    };
    // The data above is built in this task; measuring starts on a fresh one.
    await new Promise((r) => setTimeout(r, 200));
    const longTasks = [];
    new PerformanceObserver((list) => longTasks.push(...list.getEntries().map((e) => e.duration))).observe({
      type: "longtask",
      buffered: false,
    });
    let frames = 0;
    let lastFrame = performance.now();
    let longestFrameGap = 0;
    let running = true;
    const frame = (now) => {
      longestFrameGap = Math.max(longestFrameGap, now - lastFrame);
      lastFrame = now;
      frames += 1;
      if (running) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    const label = document.getElementById("p");
    const start = performance.now();
    const text = await window.Report.buildReport(results, {
      onProgress: (p) => (label.textContent = `${p}%`),
      ...(window.NOPAUSE ? { pause: async () => {} } : {}),
    });
    const ms = performance.now() - start;
    running = false;
    await new Promise((r) => setTimeout(r, 100));
    return { ms, bytes: new TextEncoder().encode(text).length, longTasks, frames, longestFrameGap };
  }, files);
  const longest = figures.longTasks.length ? Math.max(...figures.longTasks) : 0;
  console.log(
    `report of ${files} files: ${figures.ms.toFixed(0)} ms, ${(figures.bytes / 1e6).toFixed(1)} MB; ` +
      `tasks over 50 ms: ${figures.longTasks.length} (longest ${longest.toFixed(0)} ms); ` +
      `frames: ${figures.frames}, longest gap between frames ${figures.longestFrameGap.toFixed(0)} ms`,
  );
} finally {
  await browser.close();
}

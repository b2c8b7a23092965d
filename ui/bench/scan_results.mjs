// The results screen in Chromium: the time from a scan's answer of 100,000 files (50,000 groups)
// arriving to the list drawn, and the cost of one merge tick with 10,000 groups pending over a
// list of 10,000 (5,000 of them updated), with and without 1,000 removed ids. The page's own code
// is bundled from src (bench/results_entry.tsx).
//
//   node bench/scan_results.mjs [files, default 100000] [pending groups, default 10000]
import react from "@vitejs/plugin-react";
import { bundle, launchChromium } from "./chromium.mjs";

const files = Number(process.argv[2] ?? 100_000);
const pendingGroups = Number(process.argv[3] ?? 10_000);

const code = await bundle({
  entry: "bench/results_entry.tsx",
  name: "ResultsBenchBundle",
  plugins: [react()],
  define: { "process.env.NODE_ENV": JSON.stringify("production") },
});
const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
  await page.setContent('<!doctype html><div id="root" style="height:700px"></div>');
  await page.addScriptTag({ content: code });
  const figures = await page.evaluate(
    async ({ files, pendingGroups }) => {
      const file = (id, g) => ({
        id,
        name: `IMG_${g}.jpg`,
        size: 123_456,
        path: `/drive/root:/Photos/Trip ${g % 97}`,
        last_modified: "2025-01-31T09:05:07Z",
        mime_type: "image/jpeg",
        download_url: null,
        hash: null,
      });
      const group = (g, n) => ({
        group_id: `group-${g}`,
        match_type: "hash",
        files: Array.from({ length: n }, (_, i) => file(`${g}-${i}`, g)),
      });
      const result = (groups) => ({
        total_files_scanned: files,
        duplicate_groups: groups,
        total_duplicates: groups.length,
        wasted_space: groups.length * 123_456,
        scan_mode: "deep",
        skipped_folders: 0,
      });
      const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
      const settle = () => new Promise((r) => setTimeout(r, 100));

      const draws = [];
      for (let run = 0; run < 5; run += 1) {
        const answer = result(Array.from({ length: files / 2 }, (_, g) => group(g + run * files, 2)));
        await settle();
        draws.push(await window.ResultsBench.draw(answer));
      }

      const listed = result(Array.from({ length: pendingGroups }, (_, g) => group(g, 2)));
      const pending = {
        found: Array.from({ length: pendingGroups }, (_, g) => group(pendingGroups + g, 2)),
        updated: Array.from({ length: pendingGroups / 2 }, (_, g) => group(g * 2, 3)),
      };
      const removed = Array.from({ length: 1000 }, (_, i) => `${i * 3}-1`);
      const merges = [];
      const mergesRemoved = [];
      for (let run = 0; run < 9; run += 1) {
        merges.push(window.ResultsBench.merge(listed, pending, []));
        mergesRemoved.push(window.ResultsBench.merge(listed, pending, removed));
      }
      return {
        draw: median(draws),
        drawMax: Math.max(...draws),
        merge: median(merges),
        mergeRemoved: median(mergesRemoved),
      };
    },
    { files, pendingGroups },
  );
  console.log(
    `answer of ${files} files to the list drawn: median ${figures.draw.toFixed(0)} ms (slowest of 5: ${figures.drawMax.toFixed(0)} ms)`,
  );
  console.log(
    `merge tick, ${pendingGroups} found + ${pendingGroups / 2} updated over ${pendingGroups} listed: ` +
      `median ${figures.merge.toFixed(1)} ms; with 1,000 removed ids ${figures.mergeRemoved.toFixed(1)} ms`,
  );
} finally {
  await browser.close();
}

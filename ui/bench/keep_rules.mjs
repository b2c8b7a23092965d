// The keep rules over a large result in Chromium: each group's kept file (`keepPlan`) for 100,000
// files in 10,000 groups (default), then the ticks (`selectionOf`) and the rules panel's preview
// line (`selectionTotals`). The rules are the heaviest list: preferred folders, original name,
// newest, shortest path, first found, and reference folders; paths percent-encoded, names with
// and without copy marks, some files without a date. A new rules object each run, so nothing is
// served from the page's cache of choices. Prints the first run and the median of 9.
//
//   node bench/keep_rules.mjs [files, default 100000] [groups, default 10000]
import { bundle, launchChromium } from "./chromium.mjs";

const files = Number(process.argv[2] ?? 100_000);
const groups = Number(process.argv[3] ?? 10_000);

// selection.ts carries the page's React hook too: React needs its build mode named.
const code = await bundle({
  entry: "bench/keep_rules_entry.ts",
  name: "Keep",
  define: { "process.env.NODE_ENV": JSON.stringify("production") },
});
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.setContent("<!doctype html><p>keep rules</p>");
  await page.addScriptTag({ content: code });
  const figures = await page.evaluate(
    async ({ files, groups }) => {
      const folders = ["Photos/Holiday%202023", "Photos/Family", "Backups/Backup%202022", "Camera%20Roll", "Docs/Work"];
      const marks = ["", "", "", " (1)", " - Copy", "-DESKTOP-AB12CD"];
      const list = [];
      const perGroup = files / groups;
      for (let g = 0; g < groups; g += 1) {
        const members = [];
        for (let i = 0; i < perGroup; i += 1) {
          const folder = `/drive/root:/${folders[(g + i) % folders.length]}/Sub%20${i % 3}`;
          const name = `Picture ${g}${marks[(g * 7 + i) % marks.length]}.jpg`;
          members.push({
            id: `f${g}-${i}`,
            name,
            size: 1_000_000 + g,
            path: `${folder}/${name}`,
            // A few files without a date; many equal dates, so later rules break ties.
            last_modified: (g + i) % 11 === 0 ? "" : `2024-0${1 + ((g + i) % 3)}-01T10:00:00Z`,
            mime_type: "image/jpeg",
            download_url: null,
            hash: null,
          });
        }
        list.push({ group_id: `g${g}`, match_type: "hash", files: members });
      }
      const rules = () => ({
        order: ["folders", "original", "newest", "shortest", "first"],
        folders: ["/drive/root:/Photos/Family", "/drive/root:/Docs", "/drive/root:/Camera Roll/Sub 1"],
        reference: ["/drive/root:/Backups/Backup 2022/Sub 2", "/drive/root:/Archive"],
      });
      await new Promise((r) => setTimeout(r, 100));
      const plans = [];
      const selections = [];
      for (let run = 0; run < 10; run += 1) {
        const t0 = performance.now();
        const plan = window.Keep.keepPlan(list, rules());
        const t1 = performance.now();
        const selection = window.Keep.selectionOf(list, plan, new Map());
        window.Keep.selectionTotals(list, selection.selected);
        const t2 = performance.now();
        plans.push(t1 - t0);
        selections.push(t2 - t1);
        await new Promise((r) => setTimeout(r, 20));
      }
      const median = (values) => [...values.slice(1)].sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)];
      const plan = window.Keep.keepPlan(list, rules());
      const byRule = {};
      for (const choice of plan.values()) byRule[choice.by] = (byRule[choice.by] ?? 0) + 1;
      return {
        firstPlan: plans[0],
        medianPlan: median(plans),
        firstSelection: selections[0],
        medianSelection: median(selections),
        byRule,
      };
    },
    { files, groups },
  );
  console.log(
    `keep rules over ${files} files in ${groups} groups: keepPlan ${figures.firstPlan.toFixed(1)} ms first, ` +
      `${figures.medianPlan.toFixed(1)} ms median; ticks and totals ${figures.firstSelection.toFixed(1)} ms first, ` +
      `${figures.medianSelection.toFixed(1)} ms median; kept by ${JSON.stringify(figures.byRule)}`,
  );
} finally {
  await browser.close();
}

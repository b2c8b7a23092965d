// The pieces the results screen runs when a scan's answer or a merge tick arrives, mounted as the
// page mounts them, for bench/scan_results.mjs.
import { useEffect, useMemo, useState } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { DEFAULT_KEEP_RULES, keepPlan } from "@/features/cleanup/keepRules";
import { selectionOf } from "@/features/cleanup/selection";
import { fileKind } from "@/features/preview/fileKind";
import { ResultsScreen } from "@/features/results/ResultsScreen";
import { dropFiles, mergePending, type Pending } from "@/features/scan/merge";
import type { ScanResult } from "@/lib/bridge";

let show: (result: ScanResult) => void = () => {};
const kindOf = (mime: string, name: string) => fileKind(mime, name, "results");

const NO_TICKS = new Map<string, boolean>();

function Bench() {
  const [result, setResult] = useState<ScanResult | null>(null);
  useEffect(() => {
    show = setResult;
  }, []);
  // The kept copies and the ticks as the page's root works them out, with the default rules.
  const groups = useMemo(() => result?.duplicate_groups ?? [], [result]);
  const plan = useMemo(() => keepPlan(groups, DEFAULT_KEEP_RULES), [groups]);
  const { selected, locked } = useMemo(() => selectionOf(groups, plan, NO_TICKS), [groups, plan]);
  const keepOf = (groupId: string) => {
    const choice = plan.get(groupId);
    return choice ? { fileId: choice.kept.id, badge: choice.badge, detail: choice.detail } : null;
  };
  return (
    <ResultsScreen
      navigate={() => {}}
      scanResults={result}
      isScanning={false}
      scanProgress={null}
      isCancelling={false}
      onCancelScan={() => {}}
      kindOf={kindOf}
      selection={selected}
      locked={locked}
      keepOf={keepOf}
      onToggle={() => {}}
    />
  );
}

createRoot(document.getElementById("root")!).render(<Bench />);

// From the answer's arrival (the scanner takes it, leaving out removed ids) to the next frame
// after the list is drawn.
async function draw(answer: ScanResult): Promise<number> {
  const start = performance.now();
  flushSync(() => show(dropFiles(answer, new Set())));
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  return performance.now() - start;
}

function merge(result: ScanResult, pending: Pending, removed: string[]): number {
  const start = performance.now();
  mergePending(result, pending, new Set(removed));
  return performance.now() - start;
}

Object.assign(window, { ResultsBench: { draw, merge } });

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, type ScanResult } from "@/lib/bridge";
import { buildReport, type ReportOptions } from "./report";

export const EXPORT_FAILED = "Error: Export failed";
export const REPORT_SAVED = "Report saved successfully to Desktop: ";

export interface ReportExport {
  exporting: boolean;
  percent: number;
  exportReport: () => Promise<void>;
}

// "Export Report": builds the CSV text of the results as they are at the click (every group and
// file, whatever the filter, search or selection) and has the core write it to the desktop.
export function useReportExport(
  scanResults: ScanResult | null,
  setDeleteResult: (text: string | null) => void,
  options: Pick<ReportOptions, "pause" | "formatDate"> & { settleMs?: number } = {},
): ReportExport {
  const [exporting, setExporting] = useState(false);
  const [percent, setPercent] = useState(0);
  const running = useRef(false);
  // Every timer this hook starts, so that none fires after the component is gone.
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const { pause, formatDate, settleMs = 300 } = options;

  useEffect(() => {
    const pending = timers.current;
    return () => {
      pending.forEach(clearTimeout);
      pending.clear();
    };
  }, []);

  const later = useCallback((ms: number, run: () => void) => {
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      run();
    }, ms);
    timers.current.add(timer);
  }, []);
  const wait = useCallback((ms: number) => new Promise<void>((resolve) => later(ms, resolve)), [later]);

  const exportReport = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    setExporting(true);
    setPercent(0);
    try {
      if (!scanResults || scanResults.duplicate_groups.length === 0) throw new Error("No duplicate groups to export");
      const content = await buildReport(scanResults, { onProgress: setPercent, pause, formatDate });
      await wait(settleMs);
      const path = await invoke("save_csv_report", { content });
      setDeleteResult(`${REPORT_SAVED}${path}`);
    } catch (error) {
      console.error("Export failed:", error);
      setDeleteResult(EXPORT_FAILED);
    } finally {
      running.current = false;
      setExporting(false);
      later(500, () => setPercent(0));
    }
  }, [scanResults, setDeleteResult, pause, formatDate, settleMs, wait, later]);

  return { exporting, percent, exportReport };
}

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, type ScanResult } from "@/lib/bridge";
import { buildReport, type ReportOptions } from "./report";

export interface ReportSender {
  // Takes the next piece of the text; throws once a piece could not be sent, which stops the build.
  add: (piece: string) => void;
  // Writes the report once every piece is in; the path of the file.
  finish: () => Promise<string>;
}

// Sends a report to the core as it is built: a text of one piece with `save_csv_report`, a longer
// one with `begin_csv_report`, one `append_csv_report` per piece (each after the one before has
// been answered, so they arrive in order) and `finish_csv_report`.
export function createReportSender(): ReportSender {
  let first: string | null = null;
  let count = 0;
  let chain: Promise<string> = Promise.resolve("");
  let failure: { error: unknown } | null = null;
  const append = (index: number, content: string) => {
    chain = chain.then(async (reportId) => {
      await invoke("append_csv_report", { reportId, index, content });
      return reportId;
    });
    chain.catch((error: unknown) => {
      failure ??= { error };
    });
  };
  return {
    add(piece) {
      if (failure) throw failure.error;
      if (count === 0) {
        first = piece;
      } else {
        if (count === 1) {
          chain = invoke("begin_csv_report");
          append(0, first ?? "");
          first = null;
        }
        append(count, piece);
      }
      count += 1;
    },
    async finish() {
      if (count <= 1) return invoke("save_csv_report", { content: first ?? "" });
      const reportId = await chain;
      return invoke("finish_csv_report", { reportId, pieces: count });
    },
  };
}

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
  options: Pick<ReportOptions, "pause" | "formatDate" | "pieceSize"> & { settleMs?: number } = {},
): ReportExport {
  const [exporting, setExporting] = useState(false);
  const [percent, setPercent] = useState(0);
  const running = useRef(false);
  // Every timer this hook starts, so that none fires after the component is gone.
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const { pause, formatDate, pieceSize, settleMs = 300 } = options;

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
      // Pieces go to the core while the rest is built.
      const sender = createReportSender();
      await buildReport(scanResults, { onProgress: setPercent, pause, formatDate, pieceSize, onPiece: sender.add });
      await wait(settleMs);
      const path = await sender.finish();
      setDeleteResult(`${REPORT_SAVED}${path}`);
    } catch (error) {
      console.error("Export failed:", error);
      setDeleteResult(EXPORT_FAILED);
    } finally {
      running.current = false;
      setExporting(false);
      later(500, () => setPercent(0));
    }
  }, [scanResults, setDeleteResult, pause, formatDate, pieceSize, settleMs, wait, later]);

  return { exporting, percent, exportReport };
}

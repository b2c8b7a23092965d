import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, type ScanResult } from "@/lib/bridge";
import { buildReport, type ReportOptions } from "./report";

export interface ReportSender {
  // Takes the next piece of the text; waits while too many are on their way, and throws once a
  // piece could not be sent, which stops the build.
  add: (piece: string) => Promise<void>;
  // Writes the report once every piece is in; the path of the file.
  finish: () => Promise<string>;
}

// Pieces on their way to the core at once: enough to keep the bridge busy, few enough that a large
// report is not held twice in memory.
export const PIECES_IN_FLIGHT = 2;

// Sends a report to the core piece by piece: a text of one piece with `save_csv_report`, a longer
// one with `begin_csv_report`, one numbered `append_csv_report` per piece (two at a time; the core
// orders them by number) and `finish_csv_report` once every piece is answered.
export function createReportSender(): ReportSender {
  let first: string | null = null;
  let count = 0;
  let begun: Promise<string> | null = null;
  const running = new Set<Promise<void>>();
  let failure: { error: unknown } | null = null;
  const check = () => {
    if (failure) throw failure.error;
  };
  const launch = (index: number, content: string) => {
    const sent = begun!
      .then((reportId) => invoke("append_csv_report", { reportId, index, content }))
      .then(
        () => undefined,
        (error: unknown) => {
          failure ??= { error };
        },
      );
    running.add(sent);
    void sent.then(() => running.delete(sent));
  };
  return {
    async add(piece) {
      check();
      if (count === 0) {
        first = piece;
      } else {
        if (count === 1) {
          begun = invoke("begin_csv_report");
          launch(0, first ?? "");
          first = null;
        }
        launch(count, piece);
      }
      count += 1;
      while (running.size >= PIECES_IN_FLIGHT) await Promise.race(running);
      check();
    },
    async finish() {
      if (count <= 1) return invoke("save_csv_report", { content: first ?? "" });
      await Promise.all(running);
      check();
      return invoke("finish_csv_report", { reportId: await begun!, pieces: count });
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
      const pieces: string[] = [];
      await buildReport(scanResults, {
        onProgress: setPercent,
        pause,
        formatDate,
        pieceSize,
        onPiece: (piece) => void pieces.push(piece),
      });
      // The pieces go to the core during the pause after the build rather than beside the build:
      // sent while it runs, they only slow it down (both want the same processor).
      const sender = createReportSender();
      const sending = (async () => {
        for (let piece = pieces.shift(); piece !== undefined; piece = pieces.shift()) await sender.add(piece);
      })();
      await Promise.all([wait(settleMs), sending]);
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

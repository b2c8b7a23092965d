import { Download, Trash, Trash2 } from "lucide-react";
import { useMemo, useState } from "react";
import { Spinner } from "@/components/Spinner";
import type { ScanResult } from "@/lib/bridge";
import { sizesOf, totalSize } from "./amounts";
import { DeleteConfirmDialog } from "./DeleteConfirmDialog";
import { useReportExport } from "./useReportExport";

export interface CleanupFooterProps {
  scanResults: ScanResult | null;
  // The ids the removal buttons act on (`collectRemovalIds` of the listed groups and the selection).
  removableIds: readonly string[];
  isDeleting: boolean;
  onDelete: (permanent: boolean, ids: readonly string[]) => void;
  setDeleteResult: (text: string | null) => void;
}

// The list card's foot: "Export Report" at the left, "Move to Bin" and "Delete Permanent" at the
// right. "Move to Bin" acts on the click; "Delete Permanent" asks first, and removes the files that
// were ticked when it was clicked.
export function CleanupFooter({
  scanResults,
  removableIds,
  isDeleting,
  onDelete,
  setDeleteResult,
}: CleanupFooterProps) {
  const { exporting, percent, exportReport } = useReportExport(scanResults, setDeleteResult);
  const [confirming, setConfirming] = useState<readonly string[] | null>(null);
  const removalDisabled = removableIds.length === 0 || isDeleting || exporting;
  const confirmingBytes = useMemo(
    () => (confirming ? totalSize(sizesOf(scanResults?.duplicate_groups ?? [], confirming), confirming) : 0),
    [confirming, scanResults],
  );

  return (
    <div className="flex shrink-0 items-center gap-2 border-t border-slate-200 px-3 py-2 dark:border-slate-700">
      <button
        type="button"
        onClick={() => void exportReport()}
        disabled={exporting}
        className="relative inline-flex items-center gap-1.5 overflow-hidden rounded-md border border-slate-300 bg-white px-3 py-1.5 text-xs font-medium text-slate-700 hover:bg-slate-50 disabled:cursor-not-allowed dark:border-slate-600 dark:bg-slate-800 dark:text-slate-200 dark:hover:bg-slate-700"
      >
        <span
          aria-hidden
          data-testid="export-bar"
          className="absolute inset-y-0 left-0 bg-sky-200/70 dark:bg-sky-800/60"
          style={{ width: `${percent}%` }}
        />
        <span className="relative inline-flex items-center gap-1.5">
          {exporting ? <Spinner size={14} /> : <Download size={14} />}
          {exporting ? `Exporting ${percent}%` : "Export Report"}
        </span>
      </button>
      <div className="ml-auto flex items-center gap-2">
        <button
          type="button"
          onClick={() => onDelete(false, removableIds)}
          disabled={removalDisabled}
          className="inline-flex items-center gap-1.5 rounded-md border border-slate-300 bg-white px-3 py-1.5 text-xs font-medium text-slate-700 hover:bg-slate-50 disabled:cursor-not-allowed disabled:opacity-50 dark:border-slate-600 dark:bg-slate-800 dark:text-slate-200 dark:hover:bg-slate-700"
        >
          {isDeleting ? <Spinner size={14} /> : <Trash size={14} />}
          Move to Bin
        </button>
        <button
          type="button"
          onClick={() => setConfirming([...removableIds])}
          disabled={removalDisabled}
          className="inline-flex items-center gap-1.5 rounded-md bg-red-600 px-3 py-1.5 text-xs font-medium text-white hover:bg-red-700 disabled:cursor-not-allowed disabled:opacity-50"
        >
          {isDeleting ? <Spinner size={14} /> : <Trash2 size={14} />}
          Delete Permanent
        </button>
      </div>
      <DeleteConfirmDialog
        count={confirming?.length ?? null}
        bytes={confirmingBytes}
        onCancel={() => setConfirming(null)}
        onConfirm={() => {
          const ids = confirming ?? [];
          setConfirming(null);
          onDelete(true, ids);
        }}
      />
    </div>
  );
}

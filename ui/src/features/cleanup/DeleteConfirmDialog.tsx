import { Trash2 } from "lucide-react";
import { DialogFrame } from "@/components/DialogFrame";
import { permanentQuestion } from "./amounts";

// Asks before files are deleted for good: "Delete Permanent" bypasses the recycle bin. Focus starts
// on "Cancel", never on the destructive button; Escape cancels.
export function DeleteConfirmDialog({
  count,
  bytes = 0,
  onCancel,
  onConfirm,
}: {
  count: number | null;
  bytes?: number;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <DialogFrame isOpen={count !== null} onClose={onCancel} title="Delete Permanent" icon={<Trash2 size={20} />}>
      <div className="space-y-5 p-5">
        <p className="text-sm text-slate-700 dark:text-slate-200">{permanentQuestion(count ?? 0, bytes)}</p>
        <div className="flex justify-end gap-2">
          <button
            type="button"
            data-autofocus
            onClick={onCancel}
            className="rounded-md border border-slate-300 bg-white px-4 py-1.5 text-sm font-medium text-slate-700 hover:bg-slate-50 dark:border-slate-600 dark:bg-slate-800 dark:text-slate-200 dark:hover:bg-slate-700"
          >
            Cancel
          </button>
          <button
            type="button"
            onClick={onConfirm}
            className="rounded-md bg-red-600 px-4 py-1.5 text-sm font-medium text-white hover:bg-red-700"
          >
            Delete Permanently
          </button>
        </div>
      </div>
    </DialogFrame>
  );
}

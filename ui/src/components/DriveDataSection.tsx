import { HardDrive, Trash2 } from "lucide-react";
import { useState } from "react";
import { DialogFrame } from "./DialogFrame";

export interface DriveDataProps {
  // Deletes the signed-in drive's index and stored scan; rejects with the core's failure.
  onForget: () => Promise<void>;
  // Work that reads or writes the index is running: forgetting waits for it.
  disabled: boolean;
}

type Stage = "idle" | "asking" | "working" | "done" | { failed: string };

const failureText = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

// The settings of the signed-in drive's local data: what is kept, and a way to delete it after a
// question. Focus starts on "Cancel", never on the destructive button.
export function DriveDataSection({ onForget, disabled }: DriveDataProps) {
  const [stage, setStage] = useState<Stage>("idle");

  const forget = async () => {
    setStage("working");
    try {
      await onForget();
      setStage("done");
    } catch (failure) {
      setStage({ failed: failureText(failure) });
    }
  };

  return (
    <section aria-labelledby="drive-data" className="mt-6 border-t border-slate-200 pt-4 dark:border-slate-700">
      <h4 id="drive-data" className="flex items-center gap-2 text-sm font-semibold">
        <HardDrive size={16} className="text-[#005a9e] dark:text-sky-400" />
        Settings: this drive&apos;s data
      </h4>
      <p className="mt-1 text-xs text-slate-600 dark:text-slate-300">
        Dupewise keeps an index of the signed-in drive and its last whole-drive scan on this computer, so that the next
        scan of the entire drive asks Microsoft only for what changed. Signing out keeps them.
      </p>
      <div className="mt-2 flex items-center gap-3">
        <button
          type="button"
          disabled={disabled || stage === "working"}
          onClick={() => setStage("asking")}
          className="inline-flex shrink-0 items-center gap-1.5 rounded-md border border-red-300 px-3 py-1 text-xs font-medium text-red-700 hover:bg-red-50 disabled:cursor-not-allowed disabled:opacity-50 disabled:hover:bg-transparent dark:border-red-800 dark:text-red-300 dark:hover:bg-red-950/40"
        >
          <Trash2 size={14} />
          Forget this drive&apos;s data
        </button>
        <span role="status" className="text-xs text-slate-600 dark:text-slate-300">
          {stage === "done" && "This drive's index and last scan were deleted."}
          {typeof stage === "object" && (
            <span className="text-red-700 dark:text-red-300">
              Failed to forget this drive&apos;s data: {stage.failed}
            </span>
          )}
        </span>
      </div>
      <DialogFrame
        isOpen={stage === "asking"}
        onClose={() => setStage("idle")}
        title="Forget this drive's data"
        icon={<Trash2 size={20} />}
      >
        <div className="space-y-5 p-5">
          <p className="text-sm text-slate-700 dark:text-slate-200">
            Delete the signed-in drive&apos;s index and its last scan from this computer? Nothing in your OneDrive
            changes; the next scan of the entire drive reads all of it again.
          </p>
          <div className="flex justify-end gap-2">
            <button
              type="button"
              data-autofocus
              onClick={() => setStage("idle")}
              className="rounded-md border border-slate-300 bg-white px-4 py-1.5 text-sm font-medium text-slate-700 hover:bg-slate-50 dark:border-slate-600 dark:bg-slate-800 dark:text-slate-200 dark:hover:bg-slate-700"
            >
              Cancel
            </button>
            <button
              type="button"
              onClick={() => void forget()}
              className="rounded-md bg-red-600 px-4 py-1.5 text-sm font-medium text-white hover:bg-red-700"
            >
              Forget
            </button>
          </div>
        </div>
      </DialogFrame>
    </section>
  );
}

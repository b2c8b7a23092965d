import { ShieldCheck, ShieldQuestion } from "lucide-react";
import { Spinner } from "@/components/Spinner";
import { contentProgressText, secondsLeft, timeLeftText } from "./contentCheck";
import type { ContentCheckRun } from "./useContentCheck";

// The progress line of a running content check, at the top of the results: what is being proven,
// how much, how long it will take at this pace, and "Cancel" (nothing is removed then).
export function ContentCheckLine({ run, onCancel }: { run: ContentCheckRun; onCancel: () => void }) {
  const left = run.progress ? timeLeftText(secondsLeft(run.progress, run.progressAt - run.startedAt)) : "";
  return (
    <div
      data-testid="content-check-line"
      className="flex shrink-0 items-center gap-2 rounded-xl border border-sky-200 bg-sky-50 px-4 py-2 text-sm dark:border-sky-900 dark:bg-sky-950/40"
    >
      <Spinner size={16} className="text-[#004a87] dark:text-sky-400" />
      <span className="min-w-0 flex-1 truncate" role="status" aria-live="polite">
        <strong>{run.progress ? contentProgressText(run.progress) : "Checking content..."}</strong>
        {left && <span className="text-slate-600 dark:text-slate-300"> · {left}</span>}
      </span>
      <button
        type="button"
        disabled={run.cancelling}
        onClick={onCancel}
        className="rounded-md px-3 py-1 text-sm font-semibold text-red-700 hover:bg-red-50 disabled:cursor-not-allowed disabled:text-slate-500 disabled:hover:bg-transparent dark:text-red-400 dark:hover:bg-red-950/40 dark:disabled:text-slate-400"
      >
        {run.cancelling ? "Cancelling..." : "Cancel"}
      </button>
    </div>
  );
}

export interface GroupProofProps {
  // Every file of the group is proven the same.
  proven: boolean;
  // This group's own check runs.
  checking: boolean;
  // Another check, a removal or a scan runs.
  disabled: boolean;
  onCheck: () => void;
}

// The right of a group's header: "Content checked" once proven, else "Check Content", which
// checks this group alone.
export function GroupProof({ proven, checking, disabled, onCheck }: GroupProofProps) {
  if (proven) {
    return (
      <span
        data-testid="content-checked"
        className="inline-flex items-center gap-1 rounded-full bg-emerald-100 px-2 py-px text-[10px] font-semibold tracking-normal text-emerald-800 normal-case dark:bg-emerald-900/60 dark:text-emerald-200"
      >
        <ShieldCheck size={12} aria-hidden />
        Content checked
      </span>
    );
  }
  return (
    <button
      type="button"
      onClick={onCheck}
      disabled={disabled || checking}
      aria-busy={checking}
      className="inline-flex items-center gap-1 rounded-md border border-slate-300 bg-white px-2 py-0.5 text-[11px] font-medium tracking-normal text-slate-700 normal-case hover:bg-slate-100 disabled:cursor-not-allowed disabled:opacity-60 dark:border-slate-600 dark:bg-slate-900 dark:text-slate-200 dark:hover:bg-slate-800"
    >
      <span aria-hidden className="inline-flex">
        {checking ? <Spinner size={12} /> : <ShieldQuestion size={12} />}
      </span>
      {checking ? "Checking..." : "Check Content"}
    </button>
  );
}

// The line under a split group's header.
export function NotTheSame({ names }: { names: readonly string[] }) {
  return (
    <p
      data-testid="not-the-same"
      className="bg-amber-50 px-4 py-1 text-xs text-amber-800 dark:bg-amber-950/40 dark:text-amber-200"
    >
      Not the same content: {names.join(", ")}
    </p>
  );
}

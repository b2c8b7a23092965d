import { Undo2 } from "lucide-react";
import { Spinner } from "./Spinner";

export interface MessageAction {
  label: string;
  onClick: () => void;
  // The action runs: the button is disabled and spins.
  busy?: boolean;
}

// A screen's message line: red when the text begins with "Error", green otherwise; the `details`
// (why files were not removed) in a list under the text; an optional action ("Undo") beside it.
export function MessageLine({
  text,
  details = [],
  action,
  onClear,
}: {
  text: string;
  details?: readonly string[];
  action?: MessageAction | null;
  onClear: () => void;
}) {
  const error = text.startsWith("Error");
  return (
    <div
      role={error ? "alert" : "status"}
      className={`flex shrink-0 items-center gap-2 rounded-lg border px-3 py-2 text-sm ${
        error
          ? "border-red-200 bg-red-50 text-red-700 dark:border-red-900 dark:bg-red-950/50 dark:text-red-300"
          : "border-green-200 bg-green-50 text-green-700 dark:border-green-900 dark:bg-green-950/50 dark:text-green-300"
      }`}
    >
      <div className="min-w-0 flex-1 break-words">
        <span>{text}</span>
        {details.length > 0 && (
          <ul aria-label="Files not removed" className="mt-1 list-disc pl-5 text-xs">
            {details.map((line, index) => (
              // Two files may share a name and a reason; the lines never reorder.
              <li key={index}>{line}</li>
            ))}
          </ul>
        )}
      </div>
      {action && (
        <button
          type="button"
          onClick={action.onClick}
          disabled={action.busy}
          aria-busy={action.busy}
          className="inline-flex shrink-0 items-center gap-1.5 rounded-md border border-current/30 bg-white/70 px-2.5 py-1 text-xs font-semibold hover:bg-white disabled:cursor-not-allowed disabled:opacity-60 dark:bg-slate-900/60 dark:hover:bg-slate-900"
        >
          <span aria-hidden className="inline-flex">
            {action.busy ? <Spinner size={12} /> : <Undo2 size={12} />}
          </span>
          {action.label}
        </button>
      )}
      <button
        type="button"
        aria-label="Dismiss message"
        onClick={onClear}
        className="shrink-0 rounded px-1.5 text-base leading-none opacity-70 hover:opacity-100"
      >
        ✕
      </button>
    </div>
  );
}

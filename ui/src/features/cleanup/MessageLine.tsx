// The results screen's message line: red when the text begins with "Error", green otherwise.
export function MessageLine({ text, onClear }: { text: string; onClear: () => void }) {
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
      <span className="min-w-0 flex-1 break-words">{text}</span>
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

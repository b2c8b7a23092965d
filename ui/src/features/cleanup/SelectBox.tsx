import { Check } from "lucide-react";

// A file row's tick box. Its click changes the tick only: it does not reach the row (which would
// make the file the previewed one).
export function SelectBox({
  checked,
  onChange,
  label,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label: string;
}) {
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={checked}
      aria-label={label}
      onClick={(event) => {
        event.stopPropagation();
        onChange(!checked);
      }}
      className={`flex h-4 w-4 shrink-0 items-center justify-center rounded-[3px] border ${
        checked
          ? "border-[#004a87] bg-[#004a87] text-white dark:border-sky-500 dark:bg-sky-600"
          : "border-slate-300 bg-white dark:border-slate-600 dark:bg-slate-800"
      }`}
    >
      {checked && <Check size={12} strokeWidth={3} />}
    </button>
  );
}

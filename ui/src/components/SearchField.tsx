import { Search, X } from "lucide-react";

interface SearchFieldProps {
  value: string;
  onChange: (value: string) => void;
  placeholder: string;
  // Shows a clear button while there is text.
  clearable?: boolean;
}

// The toolbars' search box: an icon, the text field and, when asked, a button that empties it.
export function SearchField({ value, onChange, placeholder, clearable = false }: SearchFieldProps) {
  return (
    <label className="flex min-w-0 flex-1 items-center gap-2 rounded-lg border border-slate-200 bg-slate-50 px-3 py-1.5 focus-within:border-[#005a9e] focus-within:ring-2 focus-within:ring-[#005a9e]/40 dark:border-slate-700 dark:bg-slate-800 dark:focus-within:border-sky-400 dark:focus-within:ring-sky-400/40">
      <Search size={16} className="shrink-0 text-slate-400" />
      <input
        value={value}
        onChange={(event) => onChange(event.target.value)}
        placeholder={placeholder}
        aria-label={placeholder}
        className="min-w-0 flex-1 bg-transparent text-sm outline-none placeholder:text-slate-400"
      />
      {clearable && value !== "" && (
        <button
          type="button"
          aria-label="Clear search"
          onClick={() => onChange("")}
          className="text-slate-400 hover:text-slate-700 dark:hover:text-slate-200"
        >
          <X size={14} />
        </button>
      )}
    </label>
  );
}

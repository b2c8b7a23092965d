import { ShieldAlert } from "lucide-react";

export interface ContentTrustProps {
  // Whether removals trust a quickXorHash match without a check; null while unknown.
  trustQuickXor: boolean | null;
  saving: boolean;
  failure: string | null;
  onChange: (value: boolean) => void;
  // A removal or check runs: the setting waits for it.
  disabled: boolean;
}

export const TRUST_LABEL = "Trust quickXorHash without checking content";

// The switch for the core's content setting, with what it risks in plain words.
export function ContentTrustSetting({ trustQuickXor, saving, failure, onChange, disabled }: ContentTrustProps) {
  const on = trustQuickXor === true;
  return (
    <section aria-labelledby="content-trust" className="mt-6 border-t border-slate-200 pt-4 dark:border-slate-700">
      <h4 id="content-trust" className="flex items-center gap-2 text-sm font-semibold">
        <ShieldAlert size={16} className="text-[#005a9e] dark:text-sky-400" />
        Settings: proof before removal
      </h4>
      <p id="content-trust-risk" className="mt-1 text-xs text-slate-600 dark:text-slate-300">
        Off, Dupewise proves that a copy holds the same content as the copy that stays before it removes it, downloading
        both where OneDrive reports no stronger hash. On, a deep scan&apos;s match on OneDrive&apos;s quickXorHash is
        trusted as it is: two different files can share that hash (a picture and the same picture flipped upside down
        do), and one of them would be removed as a copy of the other.
      </p>
      <div className="mt-2 flex items-center gap-3">
        <button
          type="button"
          role="switch"
          aria-checked={on}
          aria-describedby="content-trust-risk"
          disabled={disabled || saving || trustQuickXor === null}
          onClick={() => onChange(!on)}
          className="flex items-center gap-2 text-xs font-medium disabled:cursor-not-allowed disabled:opacity-60"
        >
          <span
            aria-hidden
            className={`relative inline-flex h-5 w-9 shrink-0 items-center rounded-full transition-colors ${
              on ? "bg-[#004a87] dark:bg-sky-600" : "bg-slate-300 dark:bg-slate-600"
            }`}
          >
            <span
              className={`inline-block h-4 w-4 rounded-full bg-white shadow transition-transform ${
                on ? "translate-x-4" : "translate-x-0.5"
              }`}
            />
          </span>
          {TRUST_LABEL}
        </button>
        {failure && (
          <span role="alert" className="text-xs text-red-700 dark:text-red-300">
            Content setting failed: {failure}
          </span>
        )}
      </div>
    </section>
  );
}

import { ArrowDown, ArrowUp, ListOrdered, Plus, X } from "lucide-react";
import { useId, useMemo, useState } from "react";
import { DialogFrame } from "@/components/DialogFrame";
import type { DuplicateGroup } from "@/lib/bridge";
import { count, formatCount } from "@/lib/format/count";
import { formatBytes } from "@/lib/format/formatBytes";
import {
  DEFAULT_KEEP_RULES,
  foldersOf,
  hasFolder,
  KEEP_RULE_KINDS,
  keepPlan,
  moved,
  normalizeFolder,
  REFERENCE_NAME,
  RULE_NAMES,
  type KeepRuleKind,
  type KeepRules,
} from "./keepRules";
import { selectionOf, selectionTotals, type SelectionOverrides } from "./selection";

const RULE_HINTS: Record<KeepRuleKind, string> = {
  folders: "A file under an earlier folder wins.",
  newest: "The latest change wins; a file without a date loses.",
  oldest: "The earliest change wins; a file without a date loses.",
  shortest: "Fewer folders deep wins, then the shorter path.",
  deepest: "More folders deep wins, then the longer path.",
  original: "A name with a copy mark loses: (1), - Copy, Copy of, a sync conflict's computer name.",
  first: "The order the scan found the files in.",
};

const iconButton =
  "flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-slate-500 hover:bg-slate-100 hover:text-slate-800 disabled:cursor-not-allowed disabled:opacity-30 disabled:hover:bg-transparent dark:text-slate-400 dark:hover:bg-slate-800 dark:hover:text-slate-100";

// Up, down and remove for one entry of an ordered list.
function OrderButtons({
  name,
  index,
  length,
  onMove,
  onRemove,
}: {
  name: string;
  index: number;
  length: number;
  onMove?: (by: number) => void;
  onRemove: () => void;
}) {
  return (
    <span className="flex shrink-0 items-center">
      {onMove && (
        <>
          <button
            type="button"
            className={iconButton}
            aria-label={`Move ${name} up`}
            title="Move up"
            disabled={index === 0}
            onClick={() => onMove(-1)}
          >
            <ArrowUp size={14} />
          </button>
          <button
            type="button"
            className={iconButton}
            aria-label={`Move ${name} down`}
            title="Move down"
            disabled={index === length - 1}
            onClick={() => onMove(1)}
          >
            <ArrowDown size={14} />
          </button>
        </>
      )}
      <button type="button" className={iconButton} aria-label={`Remove ${name}`} title="Remove" onClick={onRemove}>
        <X size={14} />
      </button>
    </span>
  );
}

// A list of folders with a field to add one (the folders of the results offered as suggestions).
function FolderList({
  label,
  folders,
  suggestions,
  ordered,
  onChange,
}: {
  label: string;
  folders: readonly string[];
  suggestions: string;
  ordered: boolean;
  onChange: (folders: string[]) => void;
}) {
  const [typed, setTyped] = useState("");
  const folder = normalizeFolder(typed);
  const canAdd = folder !== "" && !hasFolder(folders, folder);
  const add = () => {
    if (!canAdd) return;
    onChange([...folders, folder]);
    setTyped("");
  };
  return (
    <div className="space-y-1">
      {folders.length > 0 && (
        <ol aria-label={label} className="space-y-0.5">
          {folders.map((item, index) => (
            <li
              key={item}
              className="flex items-center gap-2 rounded-md bg-slate-50 py-0.5 pr-1 pl-2 text-xs dark:bg-slate-800/60"
            >
              <span className="min-w-0 flex-1 truncate" title={item}>
                {item}
              </span>
              <OrderButtons
                name={item}
                index={index}
                length={folders.length}
                onMove={ordered ? (by) => onChange(moved(folders, index, by)) : undefined}
                onRemove={() => onChange(folders.filter((_, i) => i !== index))}
              />
            </li>
          ))}
        </ol>
      )}
      <div className="flex items-center gap-1.5">
        <input
          value={typed}
          onChange={(event) => setTyped(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") {
              event.preventDefault();
              add();
            }
          }}
          list={suggestions}
          placeholder="/drive/root:/Photos"
          aria-label={`Add a folder to ${label}`}
          className="min-w-0 flex-1 rounded-md border border-slate-200 bg-white px-2 py-1 text-xs outline-none focus:border-[#005a9e] focus:ring-2 focus:ring-[#005a9e]/40 dark:border-slate-700 dark:bg-slate-800 dark:focus:border-sky-400"
        />
        <button
          type="button"
          onClick={add}
          disabled={!canAdd}
          className="rounded-md border border-slate-300 px-2.5 py-1 text-xs font-medium hover:bg-slate-50 disabled:cursor-not-allowed disabled:opacity-50 disabled:hover:bg-transparent dark:border-slate-600 dark:hover:bg-slate-800"
        >
          Add
        </button>
      </div>
    </div>
  );
}

export interface KeepRulesDialogProps {
  // The rules in use; the panel edits a copy until "Apply".
  rules: KeepRules;
  groups: readonly DuplicateGroup[];
  overrides: SelectionOverrides;
  onApply: (rules: KeepRules) => void;
  onClose: () => void;
}

// The keep rules panel: the ordered rules with their folders, the reference folders, and what the
// edited rules would keep and remove over all groups before they are applied. Draw it only while
// open: each opening starts from the rules in use.
export function KeepRulesDialog({ rules, groups, overrides, onApply, onClose }: KeepRulesDialogProps) {
  const [draft, setDraft] = useState(rules);
  const suggestions = useId();
  const folders = useMemo(() => foldersOf(groups), [groups]);
  const totals = useMemo(
    () => selectionTotals(groups, selectionOf(groups, keepPlan(groups, draft), overrides).selected),
    [groups, draft, overrides],
  );
  const missing = KEEP_RULE_KINDS.filter((kind) => !draft.order.includes(kind));

  return (
    <DialogFrame isOpen onClose={onClose} title="Keep rules" icon={<ListOrdered size={18} />} maxWidth="max-w-[560px]">
      <div className="flex max-h-[calc(100vh-6rem)] flex-col">
        <div className="min-h-0 flex-1 space-y-4 overflow-y-auto p-5 text-sm">
          <p className="text-xs text-slate-600 dark:text-slate-300">
            The first rule that tells two copies apart decides which one stays; the next breaks its ties.
          </p>
          <ol aria-label="Rules" className="space-y-1.5">
            {draft.order.map((kind, index) => (
              <li
                key={kind}
                className="rounded-lg border border-slate-200 px-3 py-2 dark:border-slate-700"
                data-testid="keep-rule"
              >
                <div className="flex items-center gap-2">
                  <span className="w-5 shrink-0 text-xs font-semibold text-slate-500 dark:text-slate-400">
                    {index + 1}.
                  </span>
                  <div className="min-w-0 flex-1">
                    <div className="font-medium">{RULE_NAMES[kind]}</div>
                    <div className="text-xs text-slate-500 dark:text-slate-400">{RULE_HINTS[kind]}</div>
                  </div>
                  <OrderButtons
                    name={RULE_NAMES[kind]}
                    index={index}
                    length={draft.order.length}
                    onMove={(by) => setDraft({ ...draft, order: moved(draft.order, index, by) })}
                    onRemove={() => setDraft({ ...draft, order: draft.order.filter((k) => k !== kind) })}
                  />
                </div>
                {kind === "folders" && (
                  <div className="mt-2 pl-7">
                    <FolderList
                      label={RULE_NAMES.folders}
                      folders={draft.folders}
                      suggestions={suggestions}
                      ordered
                      onChange={(list) => setDraft({ ...draft, folders: list })}
                    />
                  </div>
                )}
              </li>
            ))}
          </ol>
          {draft.order.length === 0 && (
            <p className="text-xs text-slate-500 dark:text-slate-400">No rule: the path decides.</p>
          )}
          {missing.length > 0 && (
            <div className="flex flex-wrap items-center gap-1.5">
              <span className="text-xs text-slate-500 dark:text-slate-400">Add a rule:</span>
              {missing.map((kind) => (
                <button
                  key={kind}
                  type="button"
                  aria-label={`Add ${RULE_NAMES[kind]}`}
                  onClick={() => setDraft({ ...draft, order: [...draft.order, kind] })}
                  className="inline-flex items-center gap-1 rounded-full border border-slate-300 px-2 py-0.5 text-xs hover:bg-slate-50 dark:border-slate-600 dark:hover:bg-slate-800"
                >
                  <Plus size={12} />
                  {RULE_NAMES[kind]}
                </button>
              ))}
            </div>
          )}
          <p className="text-xs text-slate-500 dark:text-slate-400">Then the path, then the id, in code-point order.</p>
          <section
            aria-label={REFERENCE_NAME}
            className="space-y-1.5 border-t border-slate-200 pt-3 dark:border-slate-700"
          >
            <h3 className="font-medium">{REFERENCE_NAME}</h3>
            <p className="text-xs text-slate-500 dark:text-slate-400">
              Their files are never ticked, and one of them is kept before any rule.
            </p>
            <FolderList
              label={REFERENCE_NAME}
              folders={draft.reference}
              suggestions={suggestions}
              ordered={false}
              onChange={(list) => setDraft({ ...draft, reference: list })}
            />
          </section>
          <datalist id={suggestions}>
            {folders.map((folder) => (
              <option key={folder} value={folder} />
            ))}
          </datalist>
        </div>
        <div className="shrink-0 space-y-3 border-t border-slate-200 px-5 py-3 dark:border-slate-700">
          <p role="status" className="text-sm font-medium" data-testid="keep-preview">
            Keeps {count(totals.keeps, "file")}, removes {formatCount(totals.removes)}, frees{" "}
            {formatBytes(totals.bytes)}
          </p>
          <div className="flex items-center gap-2">
            <button
              type="button"
              onClick={() => setDraft(DEFAULT_KEEP_RULES)}
              className="rounded-md px-2 py-1.5 text-xs font-medium text-[#004a87] hover:bg-sky-50 dark:text-sky-300 dark:hover:bg-slate-800"
            >
              Reset to first found
            </button>
            <button
              type="button"
              onClick={onClose}
              className="ml-auto rounded-md border border-slate-300 bg-white px-4 py-1.5 text-sm font-medium text-slate-700 hover:bg-slate-50 dark:border-slate-600 dark:bg-slate-800 dark:text-slate-200 dark:hover:bg-slate-700"
            >
              Cancel
            </button>
            <button
              type="button"
              onClick={() => onApply(draft)}
              className="rounded-md bg-[#004a87] px-4 py-1.5 text-sm font-medium text-white hover:bg-[#005a9e]"
            >
              Apply
            </button>
          </div>
        </div>
      </div>
    </DialogFrame>
  );
}

// The results toolbar's "Keep rules" button and its panel.
export function KeepRulesButton(props: Omit<KeepRulesDialogProps, "onClose">) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button
        type="button"
        onClick={() => setOpen(true)}
        className="inline-flex shrink-0 items-center gap-1.5 rounded-lg border border-slate-200 px-2.5 py-1.5 text-xs font-medium text-slate-700 hover:bg-slate-50 dark:border-slate-700 dark:text-slate-200 dark:hover:bg-slate-800"
      >
        <ListOrdered size={14} />
        Keep rules
      </button>
      {open && (
        <KeepRulesDialog
          {...props}
          onClose={() => setOpen(false)}
          onApply={(rules) => {
            props.onApply(rules);
            setOpen(false);
          }}
        />
      )}
    </>
  );
}

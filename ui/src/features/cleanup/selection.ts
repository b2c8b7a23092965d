import { useCallback, useState } from "react";
import type { DuplicateGroup, ScanResult } from "@/lib/bridge";
import { DEFAULT_KEEP_RULES, keepPlan, type KeepPlan, type KeepRules } from "./keepRules";

// The user's own ticks (true) and unticks (false) by file id. They win over the automatic
// selection and last until a new scan starts, whatever happens to the results meanwhile.
export type SelectionOverrides = ReadonlyMap<string, boolean>;

export const AT_LEAST_ONE_COPY = "At least one copy stays";
export const IN_REFERENCE_FOLDER = "In a folder you never remove from";

const NONE: ReadonlySet<string> = new Set();

export interface Selection {
  // The ticked ids.
  selected: Set<string>;
  // Files whose tick cannot be set, and why: the last unticked copy of a group, and files in
  // reference folders.
  locked: Map<string, string>;
}

// The ticks of the results: the keep rules tick every file but each group's kept one (a file kept
// in any group is ticked in none) and never a file in a reference folder; the user's own ticks
// and unticks win; ids a removal is sending are unticked. Whatever those say, a group never has
// every file ticked: its kept file is then left unticked.
export function selectionOf(
  groups: readonly DuplicateGroup[],
  plan: KeepPlan,
  overrides: SelectionOverrides,
  sending: ReadonlySet<string> = NONE,
): Selection {
  const kept = new Set<string>();
  let reference: Set<string> | null = null;
  for (const choice of plan.values()) {
    kept.add(choice.kept.id);
    if (choice.reference.size > 0) {
      const into = (reference ??= new Set());
      choice.reference.forEach((id) => into.add(id));
    }
  }
  // One pass ticks the files and finds each group's last unticked copy.
  const selected = new Set<string>();
  const locked = new Map<string, string>();
  let guarded = false;
  for (const group of groups) {
    let unticked: string | null = null;
    let several = false;
    for (const file of group.files) {
      const id = file.id;
      if (!reference?.has(id) && !sending.has(id) && (overrides.get(id) ?? !kept.has(id))) {
        selected.add(id);
      } else if (unticked === null) {
        unticked = id;
      } else if (id !== unticked) {
        several = true;
      }
    }
    if (unticked === null) {
      // Every copy ticked: the rules' kept file stays.
      const keep = plan.get(group.group_id)?.kept.id ?? group.files[0]?.id;
      if (keep === undefined) continue;
      selected.delete(keep);
      unticked = keep;
      guarded = true;
    }
    if (!several) locked.set(unticked, AT_LEAST_ONE_COPY);
  }
  // A copy left unticked by the guard may lie in a group looked at before: look again.
  if (guarded) {
    locked.clear();
    for (const group of groups) {
      const unticked = new Set(group.files.filter((file) => !selected.has(file.id)).map((file) => file.id));
      if (unticked.size === 1) locked.set([...unticked][0]!, AT_LEAST_ONE_COPY);
    }
  }
  reference?.forEach((id) => locked.set(id, IN_REFERENCE_FOLDER));
  return { selected, locked };
}

// The ticked ids of the results under the rules (the default: every file but each group's first).
export function selectedIds(
  results: ScanResult | null,
  overrides: SelectionOverrides,
  rules: KeepRules = DEFAULT_KEEP_RULES,
): Set<string> {
  if (!results) return new Set();
  const groups = results.duplicate_groups;
  return selectionOf(groups, keepPlan(groups, rules), overrides).selected;
}

// The overrides after the user sets `ids` to `value`.
export function withTicks(overrides: SelectionOverrides, ids: Iterable<string>, value: boolean): SelectionOverrides {
  const next = new Map(overrides);
  for (const id of ids) next.set(id, value);
  return next;
}

// The ids of every file of these groups, for "Select All" and "Deselect All".
export function fileIdsOf(groups: readonly DuplicateGroup[]): string[] {
  return groups.flatMap((group) => group.files.map((file) => file.id));
}

export interface SelectionTotals {
  keeps: number;
  removes: number;
  bytes: number;
}

// What a selection keeps and removes over all groups, each file counted once.
export function selectionTotals(groups: readonly DuplicateGroup[], selected: ReadonlySet<string>): SelectionTotals {
  const seen = new Set<string>();
  let bytes = 0;
  for (const group of groups) {
    for (const file of group.files) {
      if (seen.has(file.id)) continue;
      seen.add(file.id);
      if (selected.has(file.id)) bytes += file.size;
    }
  }
  let removes = 0;
  selected.forEach((id) => {
    if (seen.has(id)) removes += 1;
  });
  return { keeps: seen.size - removes, removes, bytes };
}

export interface SelectionOverridesState {
  overrides: SelectionOverrides;
  // Ticks (true) or unticks (false) files by hand.
  setTicked: (ids: string | Iterable<string>, value: boolean) => void;
  // Forgets every choice: call when a new scan starts (and on sign-out).
  reset: () => void;
}

// The overrides as state of the page's root, so they outlive the results screen.
export function useSelectionOverrides(): SelectionOverridesState {
  const [overrides, setOverrides] = useState<SelectionOverrides>(() => new Map());
  const setTicked = useCallback((ids: string | Iterable<string>, value: boolean) => {
    setOverrides((current) => withTicks(current, typeof ids === "string" ? [ids] : ids, value));
  }, []);
  const reset = useCallback(() => setOverrides(new Map()), []);
  return { overrides, setTicked, reset };
}

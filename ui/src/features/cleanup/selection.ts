import { useCallback, useState } from "react";
import type { DuplicateGroup, ScanResult } from "@/lib/bridge";

// The user's own ticks (true) and unticks (false) by file id. They win over the automatic
// selection and last until a new scan starts, whatever happens to the results meanwhile.
export type SelectionOverrides = ReadonlyMap<string, boolean>;

// Ids that are the first file of some group: the copy each group keeps. Never ticked, by the
// automatic selection or by hand, so no removal can take a group's last kept copy.
export function keptIds(groups: readonly DuplicateGroup[]): Set<string> {
  const kept = new Set<string>();
  for (const group of groups) {
    const first = group.files[0];
    if (first) kept.add(first.id);
  }
  return kept;
}

// Whether one file is ticked: the user's choice if any, else ticked unless it is its group's first.
function ticked(index: number, id: string, kept: ReadonlySet<string>, overrides: SelectionOverrides): boolean {
  if (kept.has(id)) return false;
  return overrides.get(id) ?? index > 0;
}

// The ticked files of the results: every file but each group's first, changed by the overrides.
export function selectedIds(results: ScanResult | null, overrides: SelectionOverrides): Set<string> {
  const selected = new Set<string>();
  if (!results) return selected;
  const kept = keptIds(results.duplicate_groups);
  for (const group of results.duplicate_groups) {
    group.files.forEach((file, index) => {
      if (ticked(index, file.id, kept, overrides)) selected.add(file.id);
    });
  }
  return selected;
}

// The overrides after the user sets `ids` to `value`.
export function withTicks(overrides: SelectionOverrides, ids: Iterable<string>, value: boolean): SelectionOverrides {
  const next = new Map(overrides);
  for (const id of ids) next.set(id, value);
  return next;
}

// The ticked ids without those a removal has just sent: they stop counting at the click, before
// the core answers.
export function withoutIds(selected: ReadonlySet<string>, sending: ReadonlySet<string>): ReadonlySet<string> {
  if (sending.size === 0) return selected;
  const left = new Set(selected);
  sending.forEach((id) => left.delete(id));
  return left;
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

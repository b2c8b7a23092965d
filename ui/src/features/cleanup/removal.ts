import type { DuplicateGroup, RemovalFailure, ScanResult } from "@/lib/bridge";
import { formatCount } from "@/lib/format/count";

export const REMOVAL_SUCCESS = "Success: Selected duplicates removed.";

export function removalFailureText(failed: number, sent: number): string {
  return `Error: ${formatCount(failed)} of ${formatCount(sent)} selected files could not be removed.`;
}

// The ids a removal button acts on: the ticked files among the listed (filtered) groups, in group
// and file order, each once. Groups not drawn yet count; files the filter or search hides do not.
export function collectRemovalIds(listedGroups: readonly DuplicateGroup[], selected: ReadonlySet<string>): string[] {
  const ids = new Set<string>();
  for (const group of listedGroups) {
    for (const file of group.files) {
      if (selected.has(file.id)) ids.add(file.id);
    }
  }
  return [...ids];
}

// The ids the core reports removed, among those sent: an id the core names but was not asked to
// remove is ignored, and a malformed answer removes nothing.
export function removedAmong(sent: readonly string[], answer: unknown): Set<string> {
  const asked = new Set(sent);
  const removed = new Set<string>();
  if (!Array.isArray(answer)) return removed;
  for (const id of answer) {
    if (typeof id === "string" && asked.has(id)) removed.add(id);
  }
  return removed;
}

// The message line after a removal of `sent` ids of which `removed` went.
export function removalMessage(sent: readonly string[], removed: ReadonlySet<string>): string {
  const failed = new Set(sent).size - removed.size;
  return failed > 0 ? removalFailureText(failed, new Set(sent).size) : REMOVAL_SUCCESS;
}

// The results without the removed files: a group loses those files, and "Duplicates" and "Waste"
// fall by the copies it lost (at most its files less one, priced at its first file's size); groups
// left with fewer than two files go. Totals never go below 0.
export function applyRemoval(results: ScanResult, removed: ReadonlySet<string>): ScanResult {
  if (removed.size === 0) return results;
  let duplicates = results.total_duplicates;
  let wasted = results.wasted_space;
  const groups: DuplicateGroup[] = [];
  let changed = false;
  for (const group of results.duplicate_groups) {
    const files = group.files.filter((file) => !removed.has(file.id));
    const dropped = group.files.length - files.length;
    if (dropped > 0) {
      changed = true;
      const lowered = Math.min(dropped, Math.max(group.files.length - 1, 0));
      duplicates -= lowered;
      wasted -= lowered * (group.files[0]?.size ?? 0);
    }
    if (files.length >= 2) groups.push(dropped > 0 ? { ...group, files } : group);
    else changed = true;
  }
  if (!changed) return results;
  return {
    ...results,
    duplicate_groups: groups,
    total_duplicates: Math.max(duplicates, 0),
    wasted_space: Math.max(wasted, 0),
  };
}

// The lines under a partial removal's message: the first `limit` files not removed, by name, with
// the core's reason, then how many more there are. A file no longer in the results (its group went
// when a content check split it) is named as it was when the removal began (`sent`), else by its id.
export function failureLines(
  failures: readonly RemovalFailure[],
  results: ScanResult | null,
  limit = 5,
  sent: ReadonlyMap<string, string> = new Map(),
): string[] {
  if (failures.length === 0) return [];
  const names = new Map<string, string>(sent);
  for (const group of results?.duplicate_groups ?? []) {
    for (const file of group.files) names.set(file.id, file.name);
  }
  const lines = failures.slice(0, limit).map(({ id, reason }) => `${names.get(id) ?? id}: ${reason}`);
  const more = failures.length - limit;
  if (more > 0) lines.push(`and ${more} more`);
  return lines;
}

import type { DuplicateGroup, ScanResult } from "@/lib/bridge";

// Groups streamed by the core and not yet merged into the shown result.
export interface Pending {
  found: DuplicateGroup[];
  updated: DuplicateGroup[];
}

export const emptyPending = (): Pending => ({ found: [], updated: [] });

// A group's redundant copies: every file but one, each the size of the first.
const copies = (group: DuplicateGroup) => Math.max(group.files.length - 1, 0);
const waste = (group: DuplicateGroup, count: number) => count * (group.files[0]?.size ?? 0);

// The group without the files removed since the scan started; null when fewer than two are left.
function withoutRemoved(group: DuplicateGroup, removed: ReadonlySet<string>): DuplicateGroup | null {
  if (removed.size === 0) return group.files.length >= 2 ? group : null;
  const files = group.files.filter((file) => !removed.has(file.id));
  if (files.length < 2) return null;
  return files.length === group.files.length ? group : { ...group, files };
}

// One tick of the merge: updates replace the listed group in its place (counting only the files
// they add), found groups and groups known only from updates go to the end, each taken once with
// its latest file list. Files in `removed` never come back; a group left with fewer than two
// files is not listed.
export function mergePending(result: ScanResult, pending: Pending, removed: ReadonlySet<string>): ScanResult {
  if (pending.found.length === 0 && pending.updated.length === 0) return result;
  let duplicates = result.total_duplicates;
  let wasted = result.wasted_space;

  // The last update of each group wins; the map keeps the order of each group's first update.
  const updates = new Map<string, DuplicateGroup>();
  for (const group of pending.updated) updates.set(group.group_id, group);

  const groups: DuplicateGroup[] = [];
  for (const listed of result.duplicate_groups) {
    const update = updates.get(listed.group_id);
    if (!update) {
      groups.push(listed);
      continue;
    }
    updates.delete(listed.group_id);
    // Listed groups hold no removed file and updates only grow, so this keeps two files or more
    // unless the core sent a shorter update; the listed group then stays as it is.
    const fresh = withoutRemoved(update, removed) ?? listed;
    const added = fresh.files.length - listed.files.length;
    if (added > 0) {
      duplicates += added;
      wasted += waste(fresh, added);
    }
    groups.push(fresh);
  }

  const append = (group: DuplicateGroup) => {
    const fresh = withoutRemoved(group, removed);
    if (!fresh) return;
    const count = copies(fresh);
    duplicates += count;
    wasted += waste(fresh, count);
    groups.push(fresh);
  };
  for (const found of pending.found) {
    const update = updates.get(found.group_id);
    if (update) updates.delete(found.group_id);
    append(update ?? found);
  }
  for (const update of updates.values()) append(update);

  return { ...result, duplicate_groups: groups, total_duplicates: duplicates, wasted_space: wasted };
}

// Drops the given file ids from every group and lowers the totals by the copies that went with
// them; groups left with fewer than two files are dropped. Totals never go below 0.
export function dropFiles(result: ScanResult, ids: ReadonlySet<string>): ScanResult {
  if (ids.size === 0) return result;
  let duplicates = result.total_duplicates;
  let wasted = result.wasted_space;
  let changed = false;
  const groups: DuplicateGroup[] = [];
  for (const group of result.duplicate_groups) {
    const files = group.files.filter((file) => !ids.has(file.id));
    const dropped = group.files.length - files.length;
    if (dropped > 0) {
      changed = true;
      const lost = Math.min(dropped, copies(group));
      duplicates -= lost;
      wasted -= waste(group, lost);
    }
    if (files.length >= 2) groups.push(dropped > 0 ? { ...group, files } : group);
  }
  if (!changed) return result;
  return {
    ...result,
    duplicate_groups: groups,
    total_duplicates: Math.max(duplicates, 0),
    wasted_space: Math.max(wasted, 0),
  };
}

import type { DuplicateGroup, OneDriveFile, ScanResult } from "@/lib/bridge";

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

// Where a removed file was listed: its group as it was just before the removal, and that group's
// place among the groups.
export interface Placement {
  group: DuplicateGroup;
  index: number;
}

// A group's copies and their waste, for the totals (a group of fewer than two files has none).
const tally = (files: readonly OneDriveFile[]) => {
  const count = files.length >= 2 ? files.length - 1 : 0;
  return { count, waste: count * (files[0]?.size ?? 0) };
};

// The files with `back` put where its own group listed it: after the nearest file listed before it
// that is still there, else before the nearest one listed after it, else at the end.
function insertInPlace(files: OneDriveFile[], back: OneDriveFile, listed: readonly OneDriveFile[]): void {
  const at = listed.findIndex((file) => file.id === back.id);
  for (let i = at - 1; i >= 0; i--) {
    const before = files.findIndex((file) => file.id === listed[i]!.id);
    if (before >= 0) return void files.splice(before + 1, 0, back);
  }
  for (let i = at + 1; i < listed.length; i++) {
    const after = files.findIndex((file) => file.id === listed[i]!.id);
    if (after >= 0) return void files.splice(after, 0, back);
  }
  files.push(back);
}

// The restored files of one group, each with the listing it was removed from.
interface Returning {
  files: Array<{ file: OneDriveFile; listed: DuplicateGroup }>;
  fullest: Placement;
}

// Puts restored files back into their groups, as each was listed when it was removed, and raises
// the totals by the copies that come back. A group that had gone (fewer than two files left)
// comes back at its old place with its members that are not in `removed`.
export function putBack(
  result: ScanResult,
  restored: ReadonlyMap<string, Placement>,
  removed: ReadonlySet<string>,
): ScanResult {
  // The restored files by group, and each group's fullest listing.
  const byGroup = new Map<string, Returning>();
  for (const [id, placement] of restored) {
    const file = placement.group.files.find((f) => f.id === id);
    if (!file) continue;
    const entry = byGroup.get(placement.group.group_id);
    if (!entry) {
      byGroup.set(placement.group.group_id, { files: [{ file, listed: placement.group }], fullest: placement });
      continue;
    }
    entry.files.push({ file, listed: placement.group });
    if (placement.group.files.length > entry.fullest.group.files.length) entry.fullest = placement;
  }
  if (byGroup.size === 0) return result;

  let duplicates = result.total_duplicates;
  let wasted = result.wasted_space;
  const rebuild = (listed: readonly OneDriveFile[], entry: Returning) => {
    const files = [...listed];
    for (const { file, listed: group } of entry.files) {
      if (!files.some((f) => f.id === file.id)) insertInPlace(files, file, group.files);
    }
    return files;
  };
  const account = (before: readonly OneDriveFile[], after: readonly OneDriveFile[]) => {
    const was = tally(before);
    const now = tally(after);
    duplicates += now.count - was.count;
    wasted += now.waste - was.waste;
  };

  const groups = result.duplicate_groups.map((group) => {
    const entry = byGroup.get(group.group_id);
    if (!entry) return group;
    byGroup.delete(group.group_id);
    const files = rebuild(group.files, entry);
    account(group.files, files);
    return { ...group, files };
  });
  // Groups no longer listed, at their old places, the earliest first.
  const gone = [...byGroup.values()].sort((a, b) => a.fullest.index - b.fullest.index);
  for (const entry of gone) {
    const { group, index } = entry.fullest;
    const files = rebuild(
      group.files.filter((file) => !removed.has(file.id)),
      entry,
    );
    if (files.length < 2) continue;
    account([], files);
    groups.splice(Math.min(index, groups.length), 0, { ...group, files });
  }
  return {
    ...result,
    duplicate_groups: groups,
    total_duplicates: Math.max(duplicates, 0),
    wasted_space: Math.max(wasted, 0),
  };
}

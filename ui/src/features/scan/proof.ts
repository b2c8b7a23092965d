import type { ContentChecked, DuplicateGroup, OneDriveFile, ScanResult } from "@/lib/bridge";

// What content checks have shown about the listed groups, by group id.
export interface GroupProof {
  // Members proven to hold the same content as each other.
  same: ReadonlySet<string>;
  // Names of files a check found to differ from this group's content (they left it).
  differs: readonly string[];
}

export type ContentProof = ReadonlyMap<string, GroupProof>;

export const NO_PROOF: ContentProof = new Map();

// The group holds two files or more and every one of them is proven the same.
export function isProven(group: DuplicateGroup, proof: ContentProof): boolean {
  const same = proof.get(group.group_id)?.same;
  return same !== undefined && group.files.length >= 2 && group.files.every((file) => same.has(file.id));
}

const copies = (files: readonly OneDriveFile[]) => (files.length >= 2 ? files.length - 1 : 0);

// The id a split gives the k-th set (from 0) of a group: the first keeps the group's id.
export const partId = (groupId: string, k: number) => (k === 0 ? groupId : `${groupId}-${k + 1}`);

// One group's check applied as the core records it: the first set of equal content keeps the
// group's id, with the files that could not be proven and those the check did not name; each
// further set of two or more becomes a group of its own right after it ("{id}-2", "{id}-3", ...);
// a further set of one leaves (its file is no longer a duplicate of anything listed). Groups left
// with fewer than two files are not listed. The totals follow: each group counts its files less
// one, at its first file's size. The parts remember what was proven and the names that left them.
// Applying the same outcome again changes nothing.
export function applyContentChecked(
  result: ScanResult,
  proof: ContentProof,
  checked: ContentChecked,
): { result: ScanResult; proof: ContentProof } {
  const at = result.duplicate_groups.findIndex((group) => group.group_id === checked.group_id);
  if (at < 0 || checked.same.length === 0) return { result, proof };
  const group = result.duplicate_groups[at]!;
  const byId = new Map(group.files.map((file) => [file.id, file]));
  // Only members of the group count: an id it does not hold (removed meanwhile) is ignored.
  const sets = checked.same.map((set) => set.filter((id) => byId.has(id)));
  const named = new Set(sets.flat());
  const first = new Set(sets[0]);
  const stays = group.files.filter((file) => first.has(file.id) || !named.has(file.id));
  // Each part with the index of its set.
  const parts: Array<[DuplicateGroup, number]> = [[{ ...group, files: stays }, 0]];
  for (let k = 1; k < sets.length; k++) {
    const set = new Set(sets[k]);
    if (set.size < 2) continue;
    const files = group.files.filter((f) => set.has(f.id));
    parts.push([{ ...group, group_id: partId(group.group_id, k), files }, k]);
  }

  // Each part's proof: its set, and what an earlier check proved of its members that this one did
  // not name (equal content is transitive: a member proven equal to one of the set joins it).
  const next = new Map(proof);
  const names = (ids: Iterable<string>) => [...ids].map((id) => byId.get(id)!.name);
  parts.forEach(([part, k]) => {
    const set = new Set(sets[k]);
    const earlier = proof.get(part.group_id)?.same;
    if (earlier && [...set].some((id) => earlier.has(id))) {
      for (const file of part.files) if (earlier.has(file.id) && !named.has(file.id)) set.add(file.id);
    }
    const before = proof.get(part.group_id)?.differs ?? [];
    const others = sets.flatMap((other, j) => (j === k ? [] : other));
    next.set(part.group_id, { same: set, differs: [...new Set([...before, ...names(others)])] });
  });

  const listed = parts.map(([part]) => part).filter((part) => part.files.length >= 2);
  // A part that already exists (the same outcome applied again) is replaced, not added twice.
  const partIds = new Set(parts.map(([part]) => part.group_id));
  const groups: DuplicateGroup[] = [];
  let duplicates = result.total_duplicates;
  let wasted = result.wasted_space;
  const count = (files: readonly OneDriveFile[], sign: number) => {
    const n = copies(files);
    duplicates += sign * n;
    wasted += sign * n * (files[0]?.size ?? 0);
  };
  result.duplicate_groups.forEach((other, index) => {
    if (index === at) {
      count(other.files, -1);
      listed.forEach((part) => count(part.files, +1));
      groups.push(...listed);
    } else if (partIds.has(other.group_id)) {
      count(other.files, -1);
    } else {
      groups.push(other);
    }
  });
  return {
    result: {
      ...result,
      duplicate_groups: groups,
      total_duplicates: Math.max(duplicates, 0),
      wasted_space: Math.max(wasted, 0),
    },
    proof: next,
  };
}

import type { DuplicateGroup } from "@/lib/bridge";
import { count } from "@/lib/format/count";
import { formatBytes } from "@/lib/format/formatBytes";

// The size of each of `ids` found in `groups` (ids not found are left out).
export function sizesOf(groups: readonly DuplicateGroup[], ids: Iterable<string>): Map<string, number> {
  const wanted = new Set(ids);
  const sizes = new Map<string, number>();
  for (const group of groups) {
    for (const file of group.files) {
      if (wanted.has(file.id)) sizes.set(file.id, file.size);
    }
  }
  return sizes;
}

export function totalSize(sizes: ReadonlyMap<string, number>, ids: Iterable<string>): number {
  let total = 0;
  for (const id of ids) total += sizes.get(id) ?? 0;
  return total;
}

// The permanent-delete question, with how many files and how much they hold.
export function permanentQuestion(files: number, bytes: number): string {
  return `Delete ${count(files, "file")} (${formatBytes(bytes)}) permanently? They cannot be restored from the recycle bin.`;
}

// What a removal did, after "Success: Selected duplicates removed.": " 2 files, 2 KB moved to the
// recycle bin." or "... deleted permanently.".
export function removedSummary(files: number, bytes: number, permanent: boolean): string {
  const where = permanent ? "deleted permanently" : "moved to the recycle bin";
  return ` ${count(files, "file")}, ${formatBytes(bytes)} ${where}.`;
}

import type { DuplicateGroup, OneDriveFile, ScanProgress } from "@/lib/bridge";
import { formatCount } from "@/lib/format/count";
import { readablePath } from "@/lib/format/path";

export type TypeFilter = "all" | "document" | "image" | "video" | "audio";
export const TYPE_FILTERS: TypeFilter[] = ["all", "document", "image", "video", "audio"];

// The results screen's classification of a file from its MIME type and name ("pdf", "image",
// "video", "audio", "document" or "other").
export type KindOf = (mimeType: string, name: string) => string;

export function passesFilter(file: OneDriveFile, filter: TypeFilter, kindOf: KindOf): boolean {
  if (filter === "all") return true;
  const kind = kindOf(file.mime_type, file.name);
  return filter === "document" ? kind === "document" || kind === "pdf" : kind === filter;
}

export function passesSearch(file: OneDriveFile, search: string): boolean {
  return search === "" || file.name.toLowerCase().includes(search.toLowerCase());
}

// Each group with only the files that pass the filter and the search, in order; groups left with
// fewer than two files are dropped. A group that loses no file is the same object.
export function filterGroups(
  groups: DuplicateGroup[],
  filter: TypeFilter,
  search: string,
  kindOf: KindOf,
): DuplicateGroup[] {
  if (filter === "all" && search === "") return groups;
  const shown: DuplicateGroup[] = [];
  for (const group of groups) {
    const files = group.files.filter((file) => passesFilter(file, filter, kindOf) && passesSearch(file, search));
    if (files.length < 2) continue;
    shown.push(files.length === group.files.length ? group : { ...group, files });
  }
  return shown;
}

// The file with this id among all groups, whatever the filter, with its group's match type.
export function findFile(groups: DuplicateGroup[], id: string): { file: OneDriveFile; matchType: string } | null {
  for (const group of groups) {
    const file = group.files.find((f) => f.id === id);
    if (file) return { file, matchType: group.match_type };
  }
  return null;
}

export const PAGE_SIZE = 20;
const NEAR_BOTTOM_PX = 100;

// The list has been scrolled to within 100 px of its end.
export function nearBottom(box: { scrollHeight: number; scrollTop: number; clientHeight: number }): boolean {
  return box.scrollHeight - box.scrollTop <= box.clientHeight + NEAR_BOTTOM_PX;
}

export function matchLabel(matchType: string): string {
  if (matchType === "hash") return "Hash Match";
  if (matchType === "sha256") return "SHA-256 Match";
  return "Name+Size Match";
}

// "— {message} ({current}/{total})" after "Live Scan in Progress"; no count while the total is 0.
export function progressText(progress: ScanProgress | null): string {
  if (!progress) return "";
  const count = progress.total > 0 ? ` (${formatCount(progress.current)}/${formatCount(progress.total)})` : "";
  return ` — ${progress.message}${count}`;
}

// A tick box's accessible name carries the path: a group's copies share one name.
export function tickLabel(file: Pick<OneDriveFile, "name" | "path">): string {
  return `Select ${file.name} in ${readablePath(file.path, file.name)}`;
}

// The copy a group keeps, as the list draws it: first, with a "Keeps" badge naming the rule that
// chose it and a tooltip with the rule and the value ("Newest: 3 May 2024").
export interface KeepMark {
  fileId: string;
  badge: string;
  detail: string;
}

// The files with the kept one first, the others in their order.
export function keptFirst(files: OneDriveFile[], keptId: string | undefined): OneDriveFile[] {
  const at = keptId === undefined ? -1 : files.findIndex((file) => file.id === keptId);
  if (at <= 0) return files;
  return [files[at]!, ...files.slice(0, at), ...files.slice(at + 1)];
}

// Every file of these groups is ticked or cannot be: "Select All" has nothing left to tick.
export function allTicked(
  groups: readonly DuplicateGroup[],
  selection: ReadonlySet<string>,
  locked: ReadonlyMap<string, string>,
): boolean {
  return groups.every((group) => group.files.every((file) => selection.has(file.id) || locked.has(file.id)));
}

export const STOPPED_NOTICE = "Scan stopped: these results are partial.";

export function skippedText(skipped: number | undefined): string | null {
  if (!skipped || skipped <= 0) return null;
  if (skipped === 1) return "1 folder could not be read; its files are missing from these results.";
  return `${formatCount(skipped)} folders could not be read; their files are missing from these results.`;
}

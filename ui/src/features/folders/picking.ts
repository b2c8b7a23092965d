import type { OneDriveItem } from "@/lib/bridge";
import { count } from "@/lib/format/count";

export function shownItems(items: OneDriveItem[], search: string): OneDriveItem[] {
  if (search === "") return items;
  const needle = search.toLowerCase();
  return items.filter((item) => item.name.toLowerCase().includes(needle));
}

// Counts the picks among the current folder's items (shown or not): a scan needs a folder or two
// files picked here. Picks in other folders are sent with the scan but do not make it ready.
export function scope(items: OneDriveItem[], selection: readonly string[]) {
  const picked = new Set(selection);
  let folders = 0;
  let files = 0;
  for (const item of items) {
    if (!picked.has(item.id)) continue;
    if (item.is_folder) folders += 1;
    else files += 1;
  }
  return { folders, files, ready: folders >= 1 || files >= 2 };
}

export function scopeLine(items: OneDriveItem[], selection: readonly string[]): string {
  const { files, ready } = scope(items, selection);
  if (ready) return `${count(selection.length, "Item")} ready for analysis`;
  if (files === 1) return "Select 1 more file to start";
  return "Select items to scan (Folder or 2+ Files)";
}

// Every shown item is picked. With nothing shown this is false: the button then reads "Select All"
// (disabled), and can never clear picks made in other folders.
export function allShownPicked(shown: OneDriveItem[], selection: readonly string[]): boolean {
  const picked = new Set(selection);
  return shown.length > 0 && shown.every((item) => picked.has(item.id));
}

// Added at the end when absent, removed when present: the order of picking is kept.
export function toggle(selection: readonly string[], id: string): string[] {
  return selection.includes(id) ? selection.filter((picked) => picked !== id) : [...selection, id];
}

// "Select All" picks exactly the shown items; "Deselect All" empties the selection.
export function selectAllOrNone(shown: OneDriveItem[], selection: readonly string[]): string[] {
  if (shown.length === 0) return [...selection];
  return allShownPicked(shown, selection) ? [] : shown.map((item) => item.id);
}

import type { DuplicateGroup, OneDriveFile, ScanResult } from "@/lib/bridge";

// Small results for the tests: `group("g1", ["a", "b", "c"], 100)` is a group of three 100-byte files.
export function file(id: string, size = 100, over: Partial<OneDriveFile> = {}): OneDriveFile {
  return {
    id,
    name: `${id}.jpg`,
    size,
    path: "/drive/root:/Photos",
    last_modified: "2025-01-31T09:05:07Z",
    mime_type: "image/jpeg",
    download_url: null,
    hash: null,
    ...over,
  };
}

export function group(groupId: string, ids: string[], size = 100, matchType = "name_size"): DuplicateGroup {
  return { group_id: groupId, match_type: matchType, files: ids.map((id) => file(id, size)) };
}

// Totals as the core counts them: each group's files less one, priced at its first file's size.
export function results(groups: DuplicateGroup[], over: Partial<ScanResult> = {}): ScanResult {
  return {
    total_files_scanned: 50,
    duplicate_groups: groups,
    total_duplicates: groups.reduce((sum, g) => sum + g.files.length - 1, 0),
    wasted_space: groups.reduce((sum, g) => sum + (g.files.length - 1) * (g.files[0]?.size ?? 0), 0),
    scan_mode: "quick",
    skipped_folders: 0,
    ...over,
  };
}

import type { DriveInfo, RemovalRecord } from "@/lib/bridge";

// A journal line as `get_removal_history` answers it: a 1000-byte file `id` of /B, moved to a
// personal drive's recycle bin in removal "s1".
export function removalRecord(id: string, over: Partial<RemovalRecord> = {}): RemovalRecord {
  return {
    time: "2026-01-02T10:00:05Z",
    session: "s1",
    session_time: "2026-01-02T10:00:00Z",
    drive_id: "D1",
    drive_type: "personal",
    mode: "bin",
    id,
    name: `${id}.jpg`,
    path: `/drive/root:/B/${id}.jpg`,
    size: 1000,
    hashes: { quickXorHash: null, sha1Hash: null, sha256Hash: null },
    etag: null,
    kept_id: "k",
    outcome: "removed",
    reason: null,
    ...over,
  };
}

// The signed-in drive "D1", a personal one.
export function driveInfo(over: Partial<DriveInfo> = {}): DriveInfo {
  return {
    user: { display_name: "Ada", email: "ada@example.com" },
    total: 10,
    used: 5,
    remaining: 5,
    drive_type: "personal",
    drive_id: "D1",
    web_url: null,
    ...over,
  };
}

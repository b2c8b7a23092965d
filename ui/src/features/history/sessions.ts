// The history screen's rules as plain functions: journal lines grouped into removals, what each
// file's line says, and which actions a line allows.
import type { DriveInfo, RemovalRecord } from "@/lib/bridge";
import { count } from "@/lib/format/count";
import { formatBytes } from "@/lib/format/formatBytes";

// One removal command: its files (each with its latest outcome) and what it did.
export interface RemovalSession {
  key: string;
  // When the removal started (ISO 8601, UTC).
  time: string;
  mode: RemovalRecord["mode"];
  driveId: string;
  driveType: string;
  files: RemovalRecord[];
  // Files the removal took, those restored since included.
  removed: number;
  failed: number;
  restored: number;
  // Bytes still removed: what the removal took, less what came back.
  freed: number;
}

// A removal's lines share its session; lines written before sessions were recorded are told apart
// by their mode, drive and second (one removal writes all its lines at its end).
const sessionKey = (record: RemovalRecord) => record.session ?? `${record.mode}|${record.drive_id}|${record.time}`;

// The journal's latest line per id (newest first) grouped into removals, the newest first; the
// files of one removal in path order.
export function groupSessions(records: readonly RemovalRecord[]): RemovalSession[] {
  const sessions = new Map<string, RemovalSession>();
  for (const record of records) {
    const key = sessionKey(record);
    let session = sessions.get(key);
    if (!session) {
      session = {
        key,
        time: record.session_time ?? record.time,
        mode: record.mode,
        driveId: record.drive_id,
        driveType: record.drive_type,
        files: [],
        removed: 0,
        failed: 0,
        restored: 0,
        freed: 0,
      };
      sessions.set(key, session);
    }
    session.files.push(record);
    // Without a start time, the removal's own lines (not those of a later restore) date it.
    if (!record.session_time && record.outcome !== "restored" && record.time < session.time) session.time = record.time;
    if (record.outcome === "failed") {
      session.failed += 1;
      continue;
    }
    session.removed += 1;
    if (record.outcome === "restored") session.restored += 1;
    else session.freed += record.size;
  }
  const list = [...sessions.values()];
  for (const session of list) session.files.sort((a, b) => a.path.localeCompare(b.path));
  // A stable sort: removals of the same second keep the journal's order.
  return list.sort((a, b) => (a.time < b.time ? 1 : a.time > b.time ? -1 : 0));
}

// What became of one file.
export function outcomeText(record: RemovalRecord): string {
  if (record.outcome === "restored") return "Restored";
  if (record.outcome === "failed") return `Not removed: ${record.reason ?? "unknown reason"}`;
  return record.mode === "bin" ? "In the recycle bin" : "Deleted permanently";
}

export function sessionSummary(session: RemovalSession): string {
  const parts = [count(session.removed, "file"), `${formatBytes(session.freed)} freed`];
  if (session.restored > 0) parts.push(`${session.restored} restored`);
  if (session.failed > 0) parts.push(`${session.failed} not removed`);
  return parts.join(" · ");
}

export const modeText = (mode: RemovalRecord["mode"]) =>
  mode === "bin" ? "Moved to the recycle bin" : "Deleted permanently";

// Drive ids of personal accounts come back in more than one letter case.
export const sameDrive = (driveId: string, drive: DriveInfo | null): boolean =>
  drive !== null && driveId !== "" && driveId.toLowerCase() === drive.drive_id.toLowerCase();

// Graph restores a binned file on a personal drive; only the signed-in drive's own files.
export const restorable = (record: RemovalRecord, drive: DriveInfo | null): boolean =>
  record.outcome === "removed" &&
  record.mode === "bin" &&
  record.drive_type === "personal" &&
  drive?.drive_type === "personal" &&
  sameDrive(record.drive_id, drive);

// The hosts of SharePoint (where every work drive lives) in Microsoft's clouds.
const SHAREPOINT_HOSTS = [".sharepoint.com", ".sharepoint.us", ".sharepoint-mil.us", ".sharepoint.cn"];

// The recycle bin page of a work drive, from the drive's address as Graph gave it
// ("https://contoso-my.sharepoint.com/personal/ada_contoso_com/Documents"): the bin belongs to the
// site whose document library the drive is. Null for anything but an https SharePoint address.
export function recycleBinUrl(webUrl: string | null | undefined): string | null {
  if (!webUrl) return null;
  let url: URL;
  try {
    url = new URL(webUrl);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.username !== "" || url.password !== "" || url.port !== "") return null;
  if (!SHAREPOINT_HOSTS.some((suffix) => url.hostname.endsWith(suffix))) return null;
  const site = url.pathname.split("/").filter(Boolean).slice(0, -1);
  return `${url.origin}/${[...site, "_layouts", "15", "RecycleBin.aspx"].join("/")}`;
}

// "Open in OneDrive" goes to the recycle bin of the signed-in work drive, for its own removals.
export function recycleBinOf(session: RemovalSession, drive: DriveInfo | null): string | null {
  if (session.mode !== "bin" || session.removed === session.restored) return null;
  if (session.driveType !== "business" || drive?.drive_type !== "business" || !sameDrive(session.driveId, drive)) {
    return null;
  }
  return recycleBinUrl(drive.web_url);
}

// Every command the page may send to the core and every event the core emits, with their types.
// `invoke` and `listen` take their types from here, so a wrong name or argument fails the type check.

export type AccountType = "personal" | "business";

export interface AppInfo {
  version: string;
  engine: string;
  status: string;
}

export interface TokenResponse {
  access_token: string;
  refresh_token: string | null;
  expires_in: number | null;
}

export interface UserInfo {
  display_name: string;
  email: string;
}

export interface DriveInfo {
  user: UserInfo;
  total: number;
  used: number;
  remaining: number;
  drive_type: string;
  // Graph's id of the drive ("" when it named none) and its address in a browser, as Graph gave it.
  drive_id: string;
  web_url: string | null;
}

export interface OneDriveItem {
  id: string;
  name: string;
  size: number;
  child_count: number;
  is_folder: boolean;
  path: string;
  last_modified: string;
  mime_type: string;
  download_url: string | null;
}

export interface OneDriveFile {
  id: string;
  name: string;
  size: number;
  path: string;
  last_modified: string;
  mime_type: string;
  download_url: string | null;
  hash: string | null;
}

export interface DuplicateGroup {
  group_id: string;
  files: OneDriveFile[];
  match_type: string;
}

export interface ScanProgress {
  current: number;
  total: number;
  phase: string;
  message: string;
}

export interface ScanResult {
  total_files_scanned: number;
  duplicate_groups: DuplicateGroup[];
  total_duplicates: number;
  wasted_space: number;
  scan_mode: string;
  skipped_folders: number;
}

// Whether a Microsoft app is configured for sign-in, and the settings file that configures one.
export interface SignInSetup {
  configured: boolean;
  settings_file: string;
}

export type CredentialName = "onedrive_access_token" | "onedrive_refresh_token";

type NoArgs = Record<string, never>;

// One line of the core's removal journal: what a removal did to one file.
export interface RemovalRecord {
  time: string;
  // The removal command the line belongs to and when it started (null in lines written before
  // removals carried them); a restored line keeps its removal's.
  session: string | null;
  session_time: string | null;
  drive_id: string;
  drive_type: string;
  mode: "bin" | "permanent";
  id: string;
  name: string;
  path: string;
  size: number;
  hashes: { quickXorHash: string | null; sha1Hash: string | null; sha256Hash: string | null };
  etag: string | null;
  kept_id: string | null;
  outcome: "removed" | "failed" | "restored";
  reason: string | null;
}

// The last whole-drive scan a drive's index keeps: when, how, how many groups, and (when opened)
// the result itself.
export interface LastScan {
  scanned_at: string;
  scan_mode: "quick" | "deep";
  duplicate_groups: number;
  result?: ScanResult;
}

// A content check's progress: the files and bytes it has proven (or failed to) so far.
export interface ContentProgress {
  files_done: number;
  files_total: number;
  bytes_done: number;
  bytes_total: number;
}

// One group's outcome of a content check: the named files in sets of equal content (in the order
// of each set's first member in the group), and the named files whose content could not be proven.
// One set and no unproven file: the group is proven.
export interface ContentChecked {
  group_id: string;
  same: string[][];
  unproven: string[];
}

export interface ContentCheckAnswer {
  cancelled: boolean;
  groups: ContentChecked[];
}

// Whether removals trust a quickXorHash match without checking the content (off by default).
export interface ContentSettings {
  trust_quick_xor: boolean;
}

export interface RemovalFailure {
  id: string;
  reason: string;
}

interface Command<Args, Result> {
  args: Args;
  result: Result;
}

export interface Commands {
  // A report too large for one message: begun, its pieces appended in order, then written.
  append_csv_report: Command<{ reportId: string; index: number; content: string }, null>;
  begin_csv_report: Command<NoArgs, string>;
  cancel_content_check: Command<NoArgs, null>;
  cancel_removal: Command<NoArgs, null>;
  cancel_scan: Command<NoArgs, null>;
  // Ends the loopback sign-in that waits for the browser.
  cancel_sign_in: Command<NoArgs, null>;
  complete_splash: Command<NoArgs, null>;
  deep_scan: Command<{ token: string; folderIds: string[] }, ScanResult>;
  delete_files: Command<{ token: string; fileIds: string[] }, string[]>;
  exchange_code: Command<{ code: string; accountType: AccountType }, TokenResponse>;
  exit_app: Command<NoArgs, null>;
  finish_csv_report: Command<{ reportId: string; pieces: number }, string>;
  forget_drive_data: Command<{ token: string }, null>;
  get_app_info: Command<NoArgs, AppInfo>;
  get_content_settings: Command<NoArgs, ContentSettings>;
  get_auth_url: Command<{ accountType: AccountType }, string>;
  get_download_url: Command<{ token: string; fileId: string }, string | null>;
  get_drive_info: Command<{ token: string }, DriveInfo>;
  get_last_scan: Command<{ token: string }, LastScan | null>;
  get_region: Command<NoArgs, string>;
  get_removal_history: Command<{ limit?: number }, RemovalRecord[]>;
  get_sign_in_setup: Command<NoArgs, SignInSetup>;
  list_folders: Command<{ token: string; folderId?: string }, OneDriveItem[]>;
  move_to_trash: Command<{ token: string; fileIds: string[] }, string[]>;
  open_last_scan: Command<{ token: string }, LastScan | null>;
  quick_scan: Command<{ token: string; folderIds: string[] }, ScanResult>;
  refresh_token: Command<{ refreshToken: string; accountType: AccountType }, TokenResponse>;
  restore_items: Command<{ token: string; fileIds: string[] }, string[]>;
  // Writes DUPEWISE_CLIENT_ID into the settings file (mode 0600); answers the file's path.
  save_client_id: Command<{ clientId: string }, string>;
  save_csv_report: Command<{ content: string }, string>;
  set_content_settings: Command<{ trustQuickXor: boolean }, ContentSettings>;
  secret_delete: Command<{ name: CredentialName }, null>;
  secret_get: Command<{ name: CredentialName }, string | null>;
  secret_set: Command<{ name: CredentialName; value: string }, null>;
  // Device-code sign-in (dupewise-cli): the code comes as "device-code", the tokens as the answer.
  sign_in_device: Command<{ accountType: AccountType }, TokenResponse>;
  start_demo: Command<NoArgs, null>;
  verify_content: Command<{ token: string; fileIds: string[] }, ContentCheckAnswer>;
  "shell:close": Command<NoArgs, null>;
  "shell:minimize": Command<NoArgs, null>;
  "shell:open_url": Command<{ url: string }, null>;
  "shell:start_dragging": Command<NoArgs, null>;
  "shell:toggle_maximize": Command<NoArgs, null>;
}

export interface Events {
  "auth-callback": string;
  // A sign-in that came back without a code ("access_denied": the user cancelled in the browser).
  "auth-error": { error: string; description: string };
  // A content check's progress (at most 4 a second) and each group's outcome.
  "content-checked": ContentChecked;
  "content-progress": ContentProgress;
  // What to enter where, for a device-code sign-in.
  "device-code": { user_code: string; verification_uri: string; expires_in: number; message: string | null };
  "duplicate-found": DuplicateGroup;
  "duplicate-updated": DuplicateGroup;
  // An id a removal did not remove, and why.
  "removal-failed": RemovalFailure;
  // The removal journal held damaged lines: set aside, every other line kept.
  "removal-journal-repaired": { skipped: number; aside: string[] };
  // A removal waits for another removal from the same drive (another window or process).
  "removal-waiting": { message: string };
  "scan-progress": ScanProgress;
}

export type CommandName = keyof Commands;
export type EventName = keyof Events;
export type ArgsOf<K extends CommandName> = Commands[K]["args"];
export type ResultOf<K extends CommandName> = Commands[K]["result"];

// The same names as values, for the check against the core's own list. `satisfies` keeps them
// complete: a name missing here or unknown above fails the type check.
const commandSet = {
  append_csv_report: true,
  begin_csv_report: true,
  cancel_content_check: true,
  cancel_removal: true,
  cancel_scan: true,
  cancel_sign_in: true,
  complete_splash: true,
  deep_scan: true,
  delete_files: true,
  exchange_code: true,
  exit_app: true,
  finish_csv_report: true,
  forget_drive_data: true,
  get_app_info: true,
  get_content_settings: true,
  get_auth_url: true,
  get_download_url: true,
  get_drive_info: true,
  get_last_scan: true,
  get_region: true,
  get_removal_history: true,
  get_sign_in_setup: true,
  list_folders: true,
  move_to_trash: true,
  open_last_scan: true,
  quick_scan: true,
  refresh_token: true,
  restore_items: true,
  save_client_id: true,
  save_csv_report: true,
  set_content_settings: true,
  secret_delete: true,
  secret_get: true,
  secret_set: true,
  sign_in_device: true,
  start_demo: true,
  verify_content: true,
  "shell:close": true,
  "shell:minimize": true,
  "shell:open_url": true,
  "shell:start_dragging": true,
  "shell:toggle_maximize": true,
} as const satisfies Record<CommandName, true>;

const eventSet = {
  "auth-callback": true,
  "auth-error": true,
  "content-checked": true,
  "content-progress": true,
  "device-code": true,
  "duplicate-found": true,
  "duplicate-updated": true,
  "removal-failed": true,
  "removal-journal-repaired": true,
  "removal-waiting": true,
  "scan-progress": true,
} as const satisfies Record<EventName, true>;

export const commandNames = Object.keys(commandSet).sort() as CommandName[];
export const eventNames = Object.keys(eventSet).sort() as EventName[];

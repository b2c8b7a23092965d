import type { ContentCheckAnswer, ContentChecked, ContentProgress, DuplicateGroup, RemovalFailure } from "@/lib/bridge";
import { count, formatCount } from "@/lib/format/count";
import { formatBytes } from "@/lib/format/formatBytes";

// The core's own reasons, used for the files the page does not send after a check.
export const CONTENT_NOT_CHECKED = "Content not checked.";
export const NOT_THE_SAME = "Not the same content as the copy that stays.";
export const CHECK_CANCELLED = "Content check cancelled: nothing was removed.";

export interface ProofRequest {
  // The ids to remove whose content must be proven first, in the order given.
  needed: string[];
  // What the check is asked for: those ids and the copies that stay for them, each once.
  verify: string[];
}

// The copy the core proves a removed file against: the first file of its group, in the group's
// order, that the removal leaves.
const firstStaying = (group: DuplicateGroup, leaving: ReadonlySet<string>) =>
  group.files.find((file) => !leaving.has(file.id))?.id;

// What a removal of `ids` must have proven first. An id needs proof unless a check already proved
// it the same as the copy that stays for it, or the user trusts quickXorHash and its group was
// matched by that hash (a deep scan's "hash" group; a name-and-size group always needs proof).
// The check is asked for those ids, the copy the core compares them with (the group's first file
// that stays) and, when the keep rules chose another one (`keptOf`), that one too: should the
// first differ, the split still shows which files are the same as the copy the user keeps.
export function proofRequest(
  groups: readonly DuplicateGroup[],
  ids: readonly string[],
  keptOf: (groupId: string) => string | undefined,
  provenOf: (groupId: string) => ReadonlySet<string> | undefined,
  trustQuickXor: boolean,
): ProofRequest {
  const removing = new Set(ids);
  const needed = new Set<string>();
  const verify = new Set<string>();
  for (const group of groups) {
    const members = group.files.filter((file) => removing.has(file.id)).map((file) => file.id);
    if (members.length === 0 || (trustQuickXor && group.match_type === "hash")) continue;
    const stays = firstStaying(group, removing);
    const proven = provenOf(group.group_id);
    const open = members.filter((id) => !(stays !== undefined && proven?.has(stays) && proven.has(id)));
    if (open.length === 0) continue;
    const chosen = keptOf(group.group_id);
    const kept =
      chosen !== undefined && !removing.has(chosen) && group.files.some((file) => file.id === chosen)
        ? chosen
        : undefined;
    open.forEach((id) => needed.add(id));
    // In the group's order, so that the check's sets come in the order the core splits them.
    for (const file of group.files) {
      if (file.id === stays || file.id === kept || open.includes(file.id)) verify.add(file.id);
    }
  }
  return { needed: ids.filter((id) => needed.has(id)), verify: [...verify] };
}

export interface ProvenRemoval {
  // The ids to send to the core, in the order given.
  send: string[];
  // The ids left out, with why.
  refused: RemovalFailure[];
}

// After the check: which of `ids` the removal still sends. An id that needed no proof goes while
// it is ticked (an id the user unticked meanwhile is simply not sent). One that needed proof goes
// only when the check put it in a set of equal content, it is still ticked (the ticks follow the
// split groups, `groups`: `ticked`), and the copy the core compares it with, its group's first
// file that stays, is of its set; otherwise it is refused with the core's reason ("Content not
// checked." when the check could not prove a file of its group, else "Not the same content as the
// copy that stays."). A file held back stays, and may then be the copy that stays for another.
export function provenRemoval(
  ids: readonly string[],
  needed: readonly string[],
  checks: readonly ContentChecked[],
  groups: readonly DuplicateGroup[],
  ticked: ReadonlySet<string>,
): ProvenRemoval {
  const mustProve = new Set(needed);
  const setOf = new Map<string, ReadonlySet<string>>();
  const uncertain = new Map<string, boolean>();
  for (const check of checks) {
    const partial = check.unproven.length > 0;
    for (const list of check.same) {
      const set = new Set(list);
      for (const id of list) {
        setOf.set(id, set);
        uncertain.set(id, partial);
      }
    }
    for (const id of check.unproven) uncertain.set(id, true);
  }
  const groupOf = new Map<string, DuplicateGroup>();
  for (const group of groups) for (const file of group.files) groupOf.set(file.id, group);

  const send = new Set(ids.filter((id) => ticked.has(id) && (!mustProve.has(id) || setOf.has(id))));
  // Holding one back can change the first copy that stays of its group: look again until none changes.
  for (let changed = true; changed;) {
    changed = false;
    for (const id of send) {
      if (!mustProve.has(id)) continue;
      const group = groupOf.get(id);
      const stays = group && firstStaying(group, send);
      if (stays === undefined || !setOf.get(id)!.has(stays)) {
        send.delete(id);
        changed = true;
      }
    }
  }
  const refused = ids
    .filter((id) => mustProve.has(id) && !send.has(id))
    .map((id) => ({ id, reason: uncertain.get(id) !== false ? CONTENT_NOT_CHECKED : NOT_THE_SAME }));
  return { send: ids.filter((id) => send.has(id)), refused };
}

// "Checking content: 1.2 GB of 3.4 GB (120 of 410 files)".
export function contentProgressText(progress: ContentProgress): string {
  const { bytes_done, bytes_total, files_done, files_total } = progress;
  return `Checking content: ${formatBytes(bytes_done)} of ${formatBytes(bytes_total)} (${formatCount(files_done)} of ${count(files_total, "file")})`;
}

// Seconds left at the pace so far (bytes done in `elapsedMs`); null until there is a pace to go by
// (a second gone and some bytes done) or when nothing is left to download.
export function secondsLeft(progress: ContentProgress, elapsedMs: number): number | null {
  const { bytes_done, bytes_total } = progress;
  if (elapsedMs < 1000 || bytes_done <= 0 || bytes_total <= bytes_done) return null;
  return ((bytes_total - bytes_done) * elapsedMs) / bytes_done / 1000;
}

// "about 40 s left", "about 3 min left", "about 2 h 5 min left"; "" when unknown.
export function timeLeftText(seconds: number | null): string {
  if (seconds === null || !Number.isFinite(seconds) || seconds < 0) return "";
  if (seconds < 60) return `about ${Math.max(1, Math.ceil(seconds))} s left`;
  const minutes = Math.ceil(seconds / 60);
  if (minutes < 60) return `about ${minutes} min left`;
  return `about ${Math.floor(minutes / 60)} h ${minutes % 60} min left`;
}

// The message line after "Check Content": the files proven the same, the names of those found
// different, and the files that could not be checked (in red).
export function checkMessage(answer: ContentCheckAnswer, nameOf: (id: string) => string): string {
  if (answer.cancelled) return "Content check cancelled.";
  const differ = new Set<string>();
  let files = 0;
  let unproven = 0;
  for (const check of answer.groups) {
    files += check.same.reduce((sum, set) => sum + set.length, 0) + check.unproven.length;
    unproven += check.unproven.length;
    if (check.same.length > 1) check.same.slice(1).forEach((set) => set.forEach((id) => differ.add(nameOf(id))));
  }
  const split = differ.size > 0 ? ` Not the same content: ${[...differ].join(", ")}.` : "";
  if (unproven > 0) return `Error: ${formatCount(unproven)} of ${count(files, "file")} could not be checked.${split}`;
  if (split) return `Content checked.${split}`;
  return `Content checked: ${count(files, "file")} with the same content.`;
}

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
  // What the check is asked for: those ids and the copy each of their groups keeps, each once.
  verify: string[];
}

// What a removal of `ids` must have proven first. An id needs proof unless a check already proved
// it the same as the copy its group keeps, or the user trusts quickXorHash and its group was
// matched by that hash (a deep scan's "hash" group; a name-and-size group always needs proof).
// A group's kept copy is the one the keep rules chose (`keptOf`), or, when that one is removed
// too, its first file that is not.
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
    const chosen = keptOf(group.group_id);
    const kept =
      chosen !== undefined && !removing.has(chosen) && group.files.some((file) => file.id === chosen)
        ? chosen
        : group.files.find((file) => !removing.has(file.id))?.id;
    const proven = provenOf(group.group_id);
    const open = members.filter((id) => !(kept !== undefined && proven?.has(kept) && proven.has(id)));
    if (open.length === 0) continue;
    open.forEach((id) => needed.add(id));
    if (kept !== undefined) verify.add(kept);
    open.forEach((id) => verify.add(id));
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
// it is ticked. One that needed proof goes only when the check put it in a set of equal content,
// it is still ticked (the ticks follow the split groups: `ticked`), and a member of its set stays;
// otherwise it is refused with the core's reason ("Content not checked." when the check could not
// prove a file of its group, else "Not the same content as the copy that stays.").
export function provenRemoval(
  ids: readonly string[],
  needed: readonly string[],
  checks: readonly ContentChecked[],
  ticked: ReadonlySet<string>,
): ProvenRemoval {
  const mustProve = new Set(needed);
  const setOf = new Map<string, readonly string[]>();
  const uncertain = new Map<string, boolean>();
  for (const check of checks) {
    const partial = check.unproven.length > 0;
    for (const set of check.same) {
      for (const id of set) {
        setOf.set(id, set);
        uncertain.set(id, partial);
      }
    }
    for (const id of check.unproven) uncertain.set(id, true);
  }
  const candidates = new Set(ids.filter((id) => ticked.has(id) && (!mustProve.has(id) || setOf.has(id))));
  const send: string[] = [];
  const refused: RemovalFailure[] = [];
  for (const id of ids) {
    const set = setOf.get(id);
    const staysWithIt = set?.some((other) => !candidates.has(other)) ?? false;
    if (candidates.has(id) && (!mustProve.has(id) || staysWithIt)) {
      send.push(id);
    } else if (mustProve.has(id)) {
      refused.push({ id, reason: uncertain.get(id) !== false ? CONTENT_NOT_CHECKED : NOT_THE_SAME });
    }
  }
  return { send, refused };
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

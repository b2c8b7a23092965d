// Keep rules: which copy of a duplicate group stays. An ordered list of rules; the first that tells
// two files apart decides, the next breaks its ties, and a fixed tie-break (path, then id, in
// code-point order) ends every choice. Files in reference folders ("Never remove from these
// folders") come before every rule: one of them is kept when the group has any, and none of them
// is ever ticked.
import type { DuplicateGroup, OneDriveFile } from "@/lib/bridge";
import { count } from "@/lib/format/count";
import { decodePercent, readableFolder } from "@/lib/format/path";
import { hasCopyMark } from "./copyMarks";

export type KeepRuleKind = "folders" | "newest" | "oldest" | "shortest" | "deepest" | "original" | "first";

export interface KeepRules {
  // The rules in order, each at most once.
  order: readonly KeepRuleKind[];
  // "Keep files in these folders": readable folder paths, the first the most preferred.
  folders: readonly string[];
  // "Never remove from these folders".
  reference: readonly string[];
}

// "First found", the scan's own order, alone: what the page did before rules existed.
export const DEFAULT_KEEP_RULES: KeepRules = { order: ["first"], folders: [], reference: [] };

export const KEEP_RULE_KINDS: readonly KeepRuleKind[] = [
  "folders",
  "newest",
  "oldest",
  "shortest",
  "deepest",
  "original",
  "first",
];

export const RULE_NAMES: Record<KeepRuleKind, string> = {
  folders: "Keep files in these folders",
  newest: "Newest",
  oldest: "Oldest",
  shortest: "Shortest path",
  deepest: "Deepest path",
  original: "Original name",
  first: "First found",
};

export const REFERENCE_NAME = "Never remove from these folders";
export const TIE_BREAK_NAME = "Path order";

// What chose the kept file: a rule of the list, the reference folders, or the fixed tie-break.
export type KeepReason = KeepRuleKind | "reference" | "tie-break";

const BADGE_NAMES: Record<KeepReason, string> = {
  ...RULE_NAMES,
  folders: "Preferred folder",
  reference: "Never remove",
  "tie-break": TIE_BREAK_NAME,
};

const REASON_NAMES: Record<KeepReason, string> = {
  ...RULE_NAMES,
  reference: REFERENCE_NAME,
  "tie-break": TIE_BREAK_NAME,
};

export interface KeepChoice {
  kept: OneDriveFile;
  by: KeepReason;
  // The badge's words ("Newest") and its tooltip, the rule and the kept file's value under it
  // ("Newest: 3 May 2024").
  badge: string;
  detail: string;
  // The ids of the group's files in reference folders.
  reference: ReadonlySet<string>;
}

// ---- Folders -------------------------------------------------------------------------------------

// A folder as the rules hold it: readable, without a trailing slash.
export function normalizeFolder(folder: string): string {
  const trimmed = folder.trim();
  const bare = trimmed.replace(/\/+$/, "");
  return bare === "" && trimmed.startsWith("/") ? "/" : bare;
}

interface FolderMatcher {
  folder: string;
  // Lower-cased, with the trailing slash a path under it starts with.
  prefix: string;
}

// OneDrive's names ignore letter case, so folders match whatever case they are written in.
function matchers(folders: readonly string[]): FolderMatcher[] {
  return folders.map((folder) => ({ folder, prefix: folder === "/" ? "/" : `${folder.toLowerCase()}/` }));
}

// Whether `folders` names this folder already, in any letter case.
export function hasFolder(folders: readonly string[], folder: string): boolean {
  const lower = normalizeFolder(folder).toLowerCase();
  return folders.some((known) => known.toLowerCase() === lower);
}

// The rules with `folder` added to the end of "Keep files in these folders", and that rule put
// first in the order when it was not in it.
export function withPreferredFolders(rules: KeepRules, folders: readonly string[]): KeepRules {
  let list = rules.folders;
  for (const folder of folders.map(normalizeFolder)) {
    if (folder !== "" && !hasFolder(list, folder)) list = [...list, folder];
  }
  if (list === rules.folders && rules.order.includes("folders")) return rules;
  const order: KeepRuleKind[] = rules.order.includes("folders") ? [...rules.order] : ["folders", ...rules.order];
  return { ...rules, order, folders: list };
}

// The folders the files of these groups lie in, with every folder above them, sorted: what the
// rules panel offers when a folder is added.
export function foldersOf(groups: readonly DuplicateGroup[]): string[] {
  const direct = new Set<string>();
  for (const group of groups) for (const file of group.files) direct.add(readableFolder(file.path, file.name));
  const all = new Set<string>();
  for (const folder of direct) {
    // Up to the drive's root ("/drive/root:"), not above it.
    const root = folder.indexOf(":");
    for (let end = folder.length; end > root && end > 0; end = folder.lastIndexOf("/", end - 1)) {
      const above = folder.slice(0, end);
      if (all.has(above)) break;
      all.add(above);
    }
  }
  return [...all].sort(compareCodePoints);
}

// The list with the entry at `index` moved `by` places, kept within the list.
export function moved<T>(list: readonly T[], index: number, by: number): T[] {
  const to = Math.min(Math.max(index + by, 0), list.length - 1);
  const next = [...list];
  const [item] = next.splice(index, 1);
  next.splice(to, 0, item as T);
  return next;
}

// ---- The choice ----------------------------------------------------------------------------------

// A folder files lie in, as the rules read it: worked out once per folder and rules object, since
// a drive's files share far fewer folders than there are files.
interface FolderFacts {
  readable: string;
  // Its place among the preferred folders and the reference folders; their count when under none.
  preferred: number;
  reference: number;
}

// A file in the running, with what the rules read of it, worked out when a rule first asks.
interface Candidate {
  file: OneDriveFile;
  index: number;
  folder?: FolderFacts;
  time?: number | null;
  depth?: number;
  length?: number;
  marked?: boolean;
}

interface Compiled {
  order: readonly KeepRuleKind[];
  folders: FolderMatcher[];
  reference: FolderMatcher[];
  // By the folder's path as the scan wrote it (percent-encoded).
  byFolder: Map<string, FolderFacts>;
}

// The first of `folders` that a folder ("…/" lower-cased, with its trailing slash) lies in.
function indexIn(lowerWithSlash: string, folders: readonly FolderMatcher[]): number {
  for (let i = 0; i < folders.length; i++) if (lowerWithSlash.startsWith(folders[i]!.prefix)) return i;
  return folders.length;
}

function folderOf(c: Candidate, compiled: Compiled): FolderFacts {
  if (c.folder === undefined) {
    const { path, name } = c.file;
    const cut = path.length - name.length - 1;
    const raw =
      cut >= 0 && path.charCodeAt(cut) === 47 && path.endsWith(name)
        ? path.slice(0, cut)
        : path.slice(0, Math.max(path.lastIndexOf("/"), 0));
    let folder = compiled.byFolder.get(raw);
    if (!folder) {
      const readable = decodePercent(raw);
      const lower = `${readable.toLowerCase()}/`;
      folder = { readable, preferred: indexIn(lower, compiled.folders), reference: indexIn(lower, compiled.reference) };
      compiled.byFolder.set(raw, folder);
    }
    c.folder = folder;
  }
  return c.folder;
}

function timeOf(c: Candidate): number | null {
  if (c.time === undefined) {
    const parsed = c.file.last_modified ? Date.parse(c.file.last_modified) : NaN;
    c.time = Number.isNaN(parsed) ? null : parsed;
  }
  return c.time;
}

// Folders between the drive's root and the file.
function depthOf(c: Candidate): number {
  if (c.depth === undefined) {
    const path = c.file.path;
    const root = path.indexOf("root:");
    let depth = -1;
    for (let i = root < 0 ? 0 : root; i < path.length; i++) if (path.charCodeAt(i) === 47) depth++;
    c.depth = Math.max(depth, 0);
  }
  return c.depth;
}

// The readable path's length in characters, not UTF-16 units: "🎉" is one.
function lengthOf(c: Candidate, compiled: Compiled): number {
  if (c.length === undefined) {
    const text = `${folderOf(c, compiled).readable}/${c.file.name}`;
    let length = text.length;
    for (let i = 0; i < text.length; i++) {
      const unit = text.charCodeAt(i);
      if (unit >= 0xdc00 && unit <= 0xdfff) length--;
    }
    c.length = length;
  }
  return c.length;
}

const markedOf = (c: Candidate) => (c.marked ??= hasCopyMark(c.file.name));

// Each rule as keys tried in turn, the lowest winning.
type Key = (c: Candidate, compiled: Compiled) => number;
const KEYS: Record<KeepRuleKind, readonly Key[]> = {
  folders: [(c, compiled) => folderOf(c, compiled).preferred],
  // A file without a time loses to every file with one.
  newest: [(c) => -(timeOf(c) ?? -Infinity)],
  oldest: [(c) => timeOf(c) ?? Infinity],
  shortest: [depthOf, lengthOf],
  deepest: [(c) => -depthOf(c), (c, compiled) => -lengthOf(c, compiled)],
  original: [(c) => (markedOf(c) ? 1 : 0)],
  first: [(c) => c.index],
};

// The candidates with the lowest key.
function cut(candidates: Candidate[], key: Key, compiled: Compiled): Candidate[] {
  let best = Infinity;
  let kept: Candidate[] = [];
  for (const c of candidates) {
    const value = key(c, compiled);
    if (value < best) {
      best = value;
      kept = [c];
    } else if (value === best) {
      kept.push(c);
    }
  }
  // Every key infinite (no file has a time): nobody is told apart.
  return kept.length === 0 ? candidates : kept;
}

// Code-point order, not UTF-16 order: a character beyond U+FFFF sorts after U+FFFD.
export function compareCodePoints(a: string, b: string): number {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    let x = a.charCodeAt(i);
    let y = b.charCodeAt(i);
    if (x === y) continue;
    if (x >= 0xd800 && y >= 0xd800) {
      x = x >= 0xe000 ? x - 0x800 : x + 0x2000;
      y = y >= 0xe000 ? y - 0x800 : y + 0x2000;
    }
    return x - y;
  }
  return a.length - b.length;
}

const tieBreak = (a: Candidate, b: Candidate) =>
  compareCodePoints(a.file.path, b.file.path) || compareCodePoints(a.file.id, b.file.id);

const dateText = new Intl.DateTimeFormat("en-GB", { day: "numeric", month: "short", year: "numeric" });

function valueText(by: KeepReason, c: Candidate, compiled: Compiled): string {
  switch (by) {
    case "reference":
      return compiled.reference[folderOf(c, compiled).reference]?.folder ?? "";
    case "folders":
      return compiled.folders[folderOf(c, compiled).preferred]?.folder ?? "";
    case "newest":
    case "oldest": {
      const time = timeOf(c);
      return time === null ? "no date" : dateText.format(new Date(time));
    }
    case "shortest":
    case "deepest":
      return `${count(depthOf(c), "folder")} deep, ${count(lengthOf(c, compiled), "character")}`;
    case "original":
      return "no copy mark in its name";
    case "first":
      return `number ${c.index + 1} in the scan's order`;
    case "tie-break":
      return "first by path, then by id";
  }
}

function compile(rules: KeepRules): Compiled {
  return {
    order: rules.order,
    folders: matchers(rules.folders),
    reference: matchers(rules.reference),
    byFolder: new Map(),
  };
}

function choose(group: DuplicateGroup, compiled: Compiled): KeepChoice | null {
  if (group.files.length === 0) return null;
  // "First found" first, and no reference folder: the scan's first file, without a look at the rest.
  if (compiled.order[0] === "first" && compiled.reference.length === 0 && group.files.length > 1) {
    return new Choice({ file: group.files[0]!, index: 0 }, "first", NO_IDS, compiled);
  }
  let candidates: Candidate[] = group.files.map((file, index) => ({ file, index }));
  let reference = NO_IDS;
  let by: KeepReason = "tie-break";
  let decider: Candidate | null = null;
  if (compiled.reference.length > 0) {
    const inReference = candidates.filter((c) => folderOf(c, compiled).reference < compiled.reference.length);
    if (inReference.length > 0) reference = new Set(inReference.map((c) => c.file.id));
    if (inReference.length > 0 && inReference.length < candidates.length) {
      candidates = inReference;
      by = "reference";
    }
  }
  if (candidates.length === 1) decider = candidates[0]!;
  for (const rule of compiled.order) {
    if (decider) break;
    for (const key of KEYS[rule]) {
      const left = cut(candidates, key, compiled);
      if (left.length < candidates.length) by = rule;
      candidates = left;
      if (candidates.length === 1) {
        decider = candidates[0]!;
        break;
      }
    }
  }
  if (!decider) {
    by = "tie-break";
    decider = candidates.reduce((best, c) => (tieBreak(c, best) < 0 ? c : best));
  }
  return new Choice(decider, by, reference, compiled);
}

const NO_IDS: ReadonlySet<string> = new Set();

// A choice whose tooltip is worked out when its group is drawn, not for every group.
class Choice implements KeepChoice {
  readonly kept: OneDriveFile;
  readonly badge: string;
  private text: string | undefined;

  constructor(
    private readonly candidate: Candidate,
    readonly by: KeepReason,
    readonly reference: ReadonlySet<string>,
    private readonly compiled: Compiled,
  ) {
    this.kept = candidate.file;
    this.badge = BADGE_NAMES[by];
  }

  get detail(): string {
    return (this.text ??= `${REASON_NAMES[this.by]}: ${valueText(this.by, this.candidate, this.compiled)}`);
  }
}

// One group's kept file under the rules; null for a group without files.
export function keepChoice(group: DuplicateGroup, rules: KeepRules): KeepChoice | null {
  return choose(group, compile(rules));
}

// The kept file of every group, by group id. A group object already seen with the same rules
// object is not worked out again: a merge tick replaces only the groups that changed.
export type KeepPlan = ReadonlyMap<string, KeepChoice>;

const planCache = new WeakMap<KeepRules, { compiled: Compiled; choices: WeakMap<DuplicateGroup, KeepChoice | null> }>();

export function keepPlan(groups: readonly DuplicateGroup[], rules: KeepRules): KeepPlan {
  let cached = planCache.get(rules);
  if (!cached) {
    cached = { compiled: compile(rules), choices: new WeakMap() };
    planCache.set(rules, cached);
  }
  const plan = new Map<string, KeepChoice>();
  for (const group of groups) {
    let choice = cached.choices.get(group);
    if (choice === undefined) {
      choice = choose(group, cached.compiled);
      cached.choices.set(group, choice);
    }
    if (choice) plan.set(group.group_id, choice);
  }
  return plan;
}

// ---- Stored rules --------------------------------------------------------------------------------

function folderList(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const list: string[] = [];
  for (const item of value) {
    if (typeof item !== "string") continue;
    const folder = normalizeFolder(item);
    if (folder !== "" && !hasFolder(list, folder)) list.push(folder);
  }
  return list;
}

// Rules read back from storage: unknown rules, repeated rules and folders that are not texts are
// left out; anything that is not rules at all gives the default.
export function parseKeepRules(value: unknown): KeepRules {
  if (typeof value !== "object" || value === null || !Array.isArray((value as { order?: unknown }).order)) {
    return DEFAULT_KEEP_RULES;
  }
  const stored = value as { order: unknown[]; folders?: unknown; reference?: unknown };
  const order: KeepRuleKind[] = [];
  for (const rule of stored.order) {
    if (KEEP_RULE_KINDS.includes(rule as KeepRuleKind) && !order.includes(rule as KeepRuleKind)) {
      order.push(rule as KeepRuleKind);
    }
  }
  return { order, folders: folderList(stored.folders), reference: folderList(stored.reference) };
}

import { describe, expect, it } from "vitest";
import type { DuplicateGroup, OneDriveFile } from "@/lib/bridge";
import {
  compareCodePoints,
  DEFAULT_KEEP_RULES,
  foldersOf,
  keepChoice,
  keepPlan,
  moved,
  parseKeepRules,
  withPreferredFolders,
  type KeepRuleKind,
  type KeepRules,
} from "./keepRules";
import { file } from "./testData";

const R = "/drive/root:";

// A file of a group: its id, the folder it lies in and its name, and its time (null: none).
function f(id: string, folder: string, name = "photo.jpg", modified: string | null = "2024-05-03T10:00:00Z") {
  return file(id, 100, { name, path: `${R}${folder}/${name}`, last_modified: modified as string });
}

function g(...files: OneDriveFile[]): DuplicateGroup {
  return { group_id: "g", match_type: "hash", files };
}

const rules = (order: KeepRuleKind[], folders: string[] = [], reference: string[] = []): KeepRules => ({
  order,
  folders,
  reference,
});

describe("keepChoice", () => {
  it.each<[string, DuplicateGroup, KeepRules, string, string]>([
    // First found: the scan's order.
    ["first found keeps the first listed", g(f("a", "/B"), f("b", "/A")), DEFAULT_KEEP_RULES, "a", "first"],
    // Preferred folders: an earlier folder wins; a file under a sub-folder counts.
    [
      "a preferred folder wins over the scan's order",
      g(f("a", "/Photos/Holiday 2023", "Photo.JPG"), f("b", "/Photos/Family")),
      rules(["folders", "first"], [`${R}/Photos/Family`]),
      "b",
      "folders",
    ],
    [
      "the earlier of two preferred folders wins",
      g(f("a", "/A"), f("b", "/B/deep/er")),
      rules(["folders"], [`${R}/B`, `${R}/A`]),
      "b",
      "folders",
    ],
    [
      "a folder matches whatever its letter case",
      g(f("a", "/A"), f("b", "/photos")),
      rules(["folders"], [`${R}/Photos`]),
      "b",
      "folders",
    ],
    [
      "a folder's name as a prefix of another folder does not match",
      g(f("a", "/Photos 2"), f("b", "/Other")),
      rules(["folders", "first"], [`${R}/Photos`]),
      "a",
      "first",
    ],
    [
      "a percent-encoded path matches the readable folder",
      g(f("a", "/A"), f("b", "/Holiday%202023")),
      rules(["folders"], [`${R}/Holiday 2023`]),
      "b",
      "folders",
    ],
    [
      "a non-ASCII folder, encoded in the path",
      g(f("a", "/A"), f("b", "/%C3%9Cberall/%E5%86%99%E7%9C%9F", "写真.jpg")),
      rules(["folders"], [`${R}/Überall/写真`]),
      "b",
      "folders",
    ],
    // Dates: a file without one loses, whichever way the rule looks.
    [
      "newest",
      g(f("a", "/A", "x.jpg", "2023-01-01T00:00:00Z"), f("b", "/B", "x.jpg", "2024-05-03T10:00:00Z")),
      rules(["newest"]),
      "b",
      "newest",
    ],
    [
      "oldest",
      g(f("a", "/A", "x.jpg", "2023-01-01T00:00:00Z"), f("b", "/B", "x.jpg", "2024-05-03T10:00:00Z")),
      rules(["oldest"]),
      "a",
      "oldest",
    ],
    [
      "newest: a file without a date loses",
      g(f("a", "/A", "x.jpg", null), f("b", "/B", "x.jpg", "2001-01-01T00:00:00Z")),
      rules(["newest"]),
      "b",
      "newest",
    ],
    [
      "oldest: a file without a date loses",
      g(f("a", "/A", "x.jpg", ""), f("b", "/B", "x.jpg", "2030-01-01T00:00:00Z")),
      rules(["oldest"]),
      "b",
      "oldest",
    ],
    [
      "an unreadable date counts as none",
      g(f("a", "/A", "x.jpg", "yesterday"), f("b", "/B", "x.jpg", "2001-01-01T00:00:00Z")),
      rules(["newest"]),
      "b",
      "newest",
    ],
    [
      "no file with a date: the next rule decides",
      g(f("a", "/A", "x.jpg", null), f("b", "/B", "x.jpg", null)),
      rules(["newest", "first"]),
      "a",
      "first",
    ],
    // Ties go to the next rule.
    [
      "equal times: the next rule breaks the tie",
      g(f("a", "/Z/deeper"), f("b", "/Z")),
      rules(["newest", "shortest"]),
      "b",
      "shortest",
    ],
    // Paths: depth first, then length in characters.
    [
      "shortest path: fewer folders",
      g(f("a", "/a/b/c"), f("b", "/long folder name")),
      rules(["shortest"]),
      "b",
      "shortest",
    ],
    [
      "deepest path: more folders",
      g(f("a", "/a/b/c"), f("b", "/long folder name")),
      rules(["deepest"]),
      "a",
      "deepest",
    ],
    [
      "shortest path: same depth, shorter path",
      g(f("a", "/Photos"), f("b", "/Pics")),
      rules(["shortest"]),
      "b",
      "shortest",
    ],
    [
      "deepest path: same depth, longer path",
      g(f("a", "/Photos"), f("b", "/Pics")),
      rules(["deepest"]),
      "a",
      "deepest",
    ],
    [
      "path length counts characters, not UTF-16 units",
      g(f("a", "/🎉🎉🎉"), f("b", "/abcd")),
      rules(["shortest"]),
      "a",
      "shortest",
    ],
    // Copy marks lose.
    [
      "original name beats a numbered copy",
      g(f("a", "/A", "Report (2).docx"), f("b", "/A", "Report.docx")),
      rules(["original"]),
      "b",
      "original",
    ],
    [
      "original name beats a conflict copy",
      g(f("a", "/A", "Report-DESKTOP-AB12CD.docx"), f("b", "/B", "Report.docx")),
      rules(["original", "first"]),
      "b",
      "original",
    ],
    [
      "two marked copies tie",
      g(f("a", "/B", "x - Copy.txt"), f("b", "/A", "x (1).txt")),
      rules(["original", "first"]),
      "a",
      "first",
    ],
    [
      "a date-like name is no copy mark",
      g(f("a", "/A", "2023-05-01.jpg"), f("b", "/A", "2023-05-01 (1).jpg")),
      rules(["original"]),
      "a",
      "original",
    ],
    // The fixed tie-break: path, then id, in code-point order.
    ["no rule decides: the path decides", g(f("b", "/B"), f("a", "/A")), rules([]), "a", "tie-break"],
    ["equal paths: the id decides", g(f("z", "/A"), f("y", "/A")), rules(["newest"]), "y", "tie-break"],
    [
      "code-point order: a character beyond U+FFFF after U+FFFD",
      g(f("a", "/🎉"), f("b", "/\uFFFD")),
      rules([]),
      "b",
      "tie-break",
    ],
    // Reference folders come before every rule.
    [
      "a file in a reference folder is kept",
      g(f("a", "/Photos"), f("b", "/Archive/2020")),
      rules(["first"], [], [`${R}/Archive`]),
      "b",
      "reference",
    ],
    [
      "among several reference files the rules decide",
      g(f("a", "/Photos"), f("b", "/Archive/x", "x.jpg", "2020-01-01T00:00:00Z"), f("c", "/Archive", "x.jpg")),
      rules(["newest"], [], [`${R}/Archive`]),
      "c",
      "newest",
    ],
    [
      "a reference folder wins over a preferred one",
      g(f("a", "/Keep"), f("b", "/Archive")),
      rules(["folders"], [`${R}/Keep`], [`${R}/Archive`]),
      "b",
      "reference",
    ],
    [
      "every file in reference folders: the rules decide among them",
      g(f("a", "/Archive/x"), f("b", "/Archive")),
      rules(["shortest"], [], [`${R}/Archive`]),
      "b",
      "shortest",
    ],
  ])("%s", (_label, group, keep, kept, by) => {
    const choice = keepChoice(group, keep)!;
    expect(choice.kept.id).toBe(kept);
    expect(choice.by).toBe(by);
  });

  it("gives the same answer whatever order the group lists its files in, without First found", () => {
    const files = [f("a", "/B"), f("b", "/A"), f("c", "/A/x", "photo.jpg", null), f("d", "/A")];
    const keep = rules(["newest", "shortest"]);
    const answers = new Set(
      [files, [...files].reverse(), [files[2]!, files[0]!, files[3]!, files[1]!]].map(
        (order) => keepChoice(g(...order), keep)!.kept.id,
      ),
    );
    expect([...answers]).toEqual(["b"]);
  });

  it.each<[string, DuplicateGroup, KeepRules, string, string]>([
    [
      "the date in the tooltip",
      g(f("a", "/A", "x", "2023-01-01T00:00:00Z"), f("b", "/B", "x", "2024-05-03T10:00:00Z")),
      rules(["newest"]),
      "Newest",
      "Newest: 3 May 2024",
    ],
    [
      "the preferred folder",
      g(f("a", "/A"), f("b", "/Holiday%202023")),
      rules(["folders"], [`${R}/Holiday 2023`]),
      "Preferred folder",
      `Keep files in these folders: ${R}/Holiday 2023`,
    ],
    [
      "the reference folder",
      g(f("a", "/A"), f("b", "/Archive")),
      rules(["first"], [], [`${R}/Archive`]),
      "Never remove",
      `Never remove from these folders: ${R}/Archive`,
    ],
    [
      "depth and length",
      g(f("a", "/A/B"), f("b", "/A")),
      rules(["shortest"]),
      "Shortest path",
      "Shortest path: 1 folder deep, 24 characters",
    ],
    [
      "the scan's order",
      g(f("a", "/A"), f("b", "/B")),
      DEFAULT_KEEP_RULES,
      "First found",
      "First found: number 1 in the scan's order",
    ],
    ["the tie-break", g(f("a", "/A"), f("b", "/B")), rules([]), "Path order", "Path order: first by path, then by id"],
  ])("names %s", (_label, group, keep, badge, detail) => {
    const choice = keepChoice(group, keep)!;
    expect(choice.badge).toBe(badge);
    expect(choice.detail).toBe(detail);
  });

  it("lists the group's files in reference folders", () => {
    const choice = keepChoice(
      g(f("a", "/Archive"), f("b", "/B"), f("c", "/archive/x")),
      rules([], [], [`${R}/Archive`]),
    )!;
    expect([...choice.reference].sort()).toEqual(["a", "c"]);
  });
});

describe("keepPlan", () => {
  it("answers by group id and works a group out once per rules", () => {
    const group = { ...g(f("a", "/A"), f("b", "/B")), group_id: "g1" };
    const keep = rules(["shortest"]);
    const first = keepPlan([group], keep);
    expect(first.get("g1")?.kept.id).toBe("a");
    expect(keepPlan([group], keep).get("g1")).toBe(first.get("g1"));
    expect(keepPlan([group], rules(["deepest"])).get("g1")).not.toBe(first.get("g1"));
  });
});

describe("compareCodePoints", () => {
  it.each([
    ["a", "b", -1],
    ["b", "a", 1],
    ["a", "a", 0],
    ["a", "ab", -1],
    ["\uFFFD", "🎉", -1],
    ["🎉", "\uE000", 1],
    ["Z", "a", -1],
  ])("%s against %s", (a, b, sign) => {
    expect(Math.sign(compareCodePoints(a, b))).toBe(sign);
  });
});

describe("withPreferredFolders", () => {
  it("adds folders once, in any case, and puts the folder rule first", () => {
    const once = withPreferredFolders(DEFAULT_KEEP_RULES, [`${R}/Photos/`, `${R}/photos`, `${R}/Music`]);
    expect(once).toEqual({ order: ["folders", "first"], folders: [`${R}/Photos`, `${R}/Music`], reference: [] });
    expect(withPreferredFolders(once, [`${R}/PHOTOS`])).toBe(once);
  });

  it("leaves the folder rule where the user put it", () => {
    const keep = rules(["newest", "folders"], [`${R}/A`]);
    expect(withPreferredFolders(keep, [`${R}/B`]).order).toEqual(["newest", "folders"]);
  });
});

describe("parseKeepRules", () => {
  it.each<[string, unknown, KeepRules]>([
    ["nothing stored", null, DEFAULT_KEEP_RULES],
    ["not rules", { rules: 5 }, DEFAULT_KEEP_RULES],
    ["a text", "newest", DEFAULT_KEEP_RULES],
    [
      "rules as saved",
      { order: ["folders", "newest"], folders: ["/A"], reference: ["/B"] },
      rules(["folders", "newest"], ["/A"], ["/B"]),
    ],
    [
      "unknown and repeated rules and folders that are no texts are left out",
      { order: ["largest", "oldest", "oldest", 3], folders: ["/A", 7, "/a", " "], reference: "x" },
      rules(["oldest"], ["/A"]),
    ],
    ["no rule at all: only the tie-break", { order: [] }, rules([])],
  ])("%s", (_label, stored, expected) => {
    expect(parseKeepRules(stored)).toEqual(expected);
  });
});

describe("foldersOf", () => {
  it("lists every folder of the results and the folders above them, up to the drive's root", () => {
    const groups = [g(f("a", "/Photos/Holiday%202023"), f("b", "/Photos/Family")), g(f("c", ""), f("d", "/Music"))];
    expect(foldersOf(groups)).toEqual([
      R,
      `${R}/Music`,
      `${R}/Photos`,
      `${R}/Photos/Family`,
      `${R}/Photos/Holiday 2023`,
    ]);
  });
});

describe("moved", () => {
  it.each([
    [1, -1, ["b", "a", "c"]],
    [1, 1, ["a", "c", "b"]],
    [0, -1, ["a", "b", "c"]],
    [2, 1, ["a", "b", "c"]],
  ])("moves entry %i by %i", (index, by, expected) => {
    expect(moved(["a", "b", "c"], index, by)).toEqual(expected);
  });
});

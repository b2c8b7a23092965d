import { describe, expect, it } from "vitest";
import type { DuplicateGroup } from "@/lib/bridge";
import { DEFAULT_KEEP_RULES, keepPlan, type KeepRuleKind, type KeepRules } from "./keepRules";
import { applyRemoval, collectRemovalIds } from "./removal";
import {
  AT_LEAST_ONE_COPY,
  fileIdsOf,
  IN_REFERENCE_FOLDER,
  selectedIds,
  selectionOf,
  selectionTotals,
  withTicks,
  type SelectionOverrides,
} from "./selection";
import { file, group, results } from "./testData";

const sorted = (ids: Iterable<string>) => [...ids].sort();
const none: SelectionOverrides = new Map();

// A group whose files lie in the folders named: `inFolders("g1", { a: "/A", b: "/Archive" })`.
function inFolders(groupId: string, folders: Record<string, string>): DuplicateGroup {
  return {
    group_id: groupId,
    match_type: "hash",
    files: Object.entries(folders).map(([id, folder]) => file(id, 100, { path: `${folder}/${id}.jpg` })),
  };
}

const keep = (order: KeepRuleKind[], folders: string[] = [], reference: string[] = []): KeepRules => ({
  order,
  folders,
  reference,
});

describe("selectedIds", () => {
  it.each<[string, DuplicateGroup[], Array<[string, boolean]>, string[]]>([
    ["every file but each group's first", [group("g1", ["a", "b", "c"]), group("g2", ["d", "e"])], [], ["b", "c", "e"]],
    ["an untick by hand wins", [group("g1", ["a", "b", "c"])], [["c", false]], ["b"]],
    [
      "a tick by hand wins",
      [group("g1", ["a", "b", "c"])],
      [
        ["b", false],
        ["b", true],
      ],
      ["b", "c"],
    ],
    // The user keeps b instead of a: a ticked, b unticked.
    [
      "the kept copy may be ticked by hand while another stays",
      [group("g1", ["a", "b"])],
      [
        ["b", false],
        ["a", true],
      ],
      ["a"],
    ],
    ["ticking the kept copy of a pair by hand ticks nothing more", [group("g1", ["a", "b"])], [["a", true]], ["b"]],
    // The same file listed twice in its group: its second listing shares the kept copy's id.
    ["an id equal to its group's first is never ticked", [group("g1", ["a", "b", "a"])], [], ["b"]],
    ["nor an id that is another group's kept copy", [group("g1", ["a", "b"]), group("g2", ["b", "c"])], [], ["c"]],
    ["overrides of files not in the results tick nothing", [group("g1", ["a", "b"])], [["zz", true]], ["b"]],
  ])("%s", (_label, groups, ticks, expected) => {
    expect(sorted(selectedIds(results(groups), new Map(ticks)))).toEqual(expected);
  });

  it("is empty without results", () => {
    expect(selectedIds(null, new Map([["a", true]])).size).toBe(0);
  });

  it("follows the rules: the kept file is the one left unticked", () => {
    const groups = [inFolders("g1", { a: "/Holiday", b: "/Family" }), inFolders("g2", { c: "/Family", d: "/Other" })];
    expect(sorted(selectedIds(results(groups), none, keep(["folders", "first"], ["/Family"])))).toEqual(["a", "d"]);
  });

  it("keeps the user's choices through every change of the results", () => {
    // The user unticks c and ticks nothing else; the results then grow (a merge), shrink (a
    // removal of b) and are replaced (the scan's answer, in another order).
    let overrides = withTicks(none, ["c"], false);
    const streamed = results([group("g1", ["a", "b", "c"])]);
    expect(sorted(selectedIds(streamed, overrides))).toEqual(["b"]);

    const merged = results([group("g1", ["a", "b", "c", "d"]), group("g2", ["e", "f"])]);
    expect(sorted(selectedIds(merged, overrides))).toEqual(["b", "d", "f"]);

    const afterRemoval = applyRemoval(merged, new Set(["b"]));
    expect(sorted(selectedIds(afterRemoval, overrides))).toEqual(["d", "f"]);

    overrides = withTicks(overrides, ["f"], false);
    const answer = results([group("g2", ["e", "f"]), group("g1", ["a", "c", "d"])]);
    expect(sorted(selectedIds(answer, overrides))).toEqual(["d"]);
  });

  it("ticks a file that became its group's first nowhere, and follows the new first", () => {
    // The answer may list a group's files in another order than the stream did.
    const answer = results([group("g1", ["b", "a", "c"])]);
    expect(sorted(selectedIds(answer, none))).toEqual(["a", "c"]);
  });
});

describe("never every copy", () => {
  const groups = [
    group("g1", ["a1", "a2", "a3"]),
    inFolders("g2", { b1: "/Photos", b2: "/Archive", b3: "/Archive/2020" }),
    inFolders("g3", { c1: "/Archive", c2: "/Archive/x" }),
    inFolders("g4", { d1: "/Family", d2: "/Holiday" }),
  ];
  const rules = keep(["folders", "first"], ["/Holiday"], ["/Archive"]);
  const plan = keepPlan(groups, rules);
  const everything = withTicks(none, fileIdsOf(groups), true);

  it("Select All ticks every file but one per group, and none in a reference folder", () => {
    const { selected, locked } = selectionOf(groups, plan, everything);
    // g1 keeps its first; g2 and g3 keep their reference files; g4 keeps the preferred folder's.
    expect(sorted(selected)).toEqual(["a2", "a3", "b1", "d1"]);
    expect(locked).toEqual(
      new Map([
        ["a1", AT_LEAST_ONE_COPY],
        ["d2", AT_LEAST_ONE_COPY],
        ["b2", IN_REFERENCE_FOLDER],
        ["b3", IN_REFERENCE_FOLDER],
        ["c1", IN_REFERENCE_FOLDER],
        ["c2", IN_REFERENCE_FOLDER],
      ]),
    );
  });

  it("a copy the guard leaves in one group counts in every group it is in", () => {
    // b is g2's kept copy and also a member of g1: when Select All ticks everything, the guard
    // keeps a in g1 and b in g2, so g1 has two unticked copies and neither is locked.
    const shared = [group("g1", ["a", "b"]), group("g2", ["b", "c"])];
    const { selected, locked } = selectionOf(
      shared,
      keepPlan(shared, DEFAULT_KEEP_RULES),
      withTicks(none, ["a", "b", "c"], true),
    );
    expect(sorted(selected)).toEqual(["c"]);
    expect(locked).toEqual(new Map([["b", AT_LEAST_ONE_COPY]]));
  });

  it("a group wholly in reference folders has nothing ticked, even by hand", () => {
    const { selected } = selectionOf(groups, plan, withTicks(none, ["c1", "c2"], true));
    expect(selected.has("c1") || selected.has("c2")).toBe(false);
  });

  it("the last unticked copy is locked, the others are not", () => {
    const { locked } = selectionOf(groups, plan, withTicks(none, ["a2"], false));
    expect(locked.has("a1")).toBe(false);
    expect(locked.has("a2")).toBe(false);
    expect(locked.get("d2")).toBe(AT_LEAST_ONE_COPY);
  });

  it("Select All over a filter ticks the files shown; the group still keeps one", () => {
    // The filter shows a2 and a3 of g1 only; the user selects all shown, then also ticks a1.
    const shown = [{ ...groups[0]!, files: groups[0]!.files.slice(1) }];
    let overrides = withTicks(none, fileIdsOf(shown), true);
    overrides = withTicks(overrides, ["a1"], true);
    const selection = selectionOf(groups, plan, overrides);
    expect(sorted(collectRemovalIds(shown, selection.selected))).toEqual(["a2", "a3"]);
    expect(selection.selected.has("a1")).toBe(false);
  });

  it("ids a removal is sending are unticked, and count as copies that stay until it answers", () => {
    const { selected, locked } = selectionOf(groups, plan, none, new Set(["a2"]));
    expect(sorted(selected)).toEqual(["a3", "b1", "d1"]);
    expect(locked.has("a1")).toBe(false);
  });

  // Whatever the rules, reference folders, filters and ticks, no removal names every file of a group.
  it("holds for random groups, rules, ticks and filters", () => {
    // mulberry32: a small seeded generator whose low bits are as random as its high ones.
    let seed = 12345;
    const random = (n: number) => {
      seed = (seed + 0x6d2b79f5) | 0;
      let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return Math.floor((((t ^ (t >>> 14)) >>> 0) / 4294967296) * n);
    };
    const folders = ["/A", "/A/x", "/B", "/C"];
    const kinds: KeepRuleKind[] = ["folders", "newest", "oldest", "shortest", "deepest", "original", "first"];
    for (let round = 0; round < 300; round++) {
      const shared = Array.from({ length: 6 }, (_, i) => `s${round}-${i}`);
      const randomGroups = Array.from({ length: 1 + random(5) }, (_, g) => ({
        group_id: `g${g}`,
        match_type: "hash",
        files: Array.from({ length: 2 + random(4) }, (_, i) => {
          // Now and then the same id in two groups or twice in one.
          const id = random(6) === 0 ? shared[random(6)]! : `f${g}-${i}`;
          const modified = random(3) === 0 ? "" : `2024-0${1 + random(9)}-01T00:00:00Z`;
          return file(id, 100, { path: `${folders[random(4)]}/${id}.jpg`, last_modified: modified });
        }),
      }));
      const rules = keep(
        kinds.filter(() => random(2) === 0),
        folders.filter(() => random(3) === 0),
        folders.filter(() => random(4) === 0),
      );
      const ticks: Array<[string, boolean]> = fileIdsOf(randomGroups).map((id) => [id, random(3) !== 0]);
      const shown = randomGroups
        .map((g) => ({ ...g, files: g.files.filter(() => random(4) !== 0) }))
        .filter((g) => g.files.length >= 2);
      const selection = selectionOf(randomGroups, keepPlan(randomGroups, rules), new Map(ticks));
      const removing = new Set(collectRemovalIds(shown, selection.selected));
      for (const g of randomGroups) {
        expect(g.files.some((f) => !removing.has(f.id))).toBe(true);
      }
    }
  });
});

describe("selectionTotals", () => {
  it("counts each file once, and frees the sizes of the ticked ones", () => {
    const groups = [group("g1", ["a", "b", "c"], 10), group("g2", ["c", "d"], 7)];
    const plan = keepPlan(groups, DEFAULT_KEEP_RULES);
    const { selected } = selectionOf(groups, plan, none);
    expect(sorted(selected)).toEqual(["b", "d"]);
    expect(selectionTotals(groups, selected)).toEqual({ keeps: 2, removes: 2, bytes: 17 });
  });
});

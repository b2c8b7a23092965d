import { describe, expect, it } from "vitest";
import type { DuplicateGroup } from "@/lib/bridge";
import { applyRemoval } from "./removal";
import { selectedIds, withTicks, type SelectionOverrides, withoutIds } from "./selection";
import { group, results } from "./testData";

const sorted = (ids: Set<string>) => [...ids].sort();
const none: SelectionOverrides = new Map();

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
    ["a group's first is never ticked, even by hand", [group("g1", ["a", "b"])], [["a", true]], ["b"]],
    // The same file listed twice in its group: its second listing shares the kept copy's id.
    ["an id equal to its group's first is never ticked", [group("g1", ["a", "b", "a"])], [], ["b"]],
    ["nor an id that is another group's first", [group("g1", ["a", "b"]), group("g2", ["b", "c"])], [], ["c"]],
    ["overrides of files not in the results tick nothing", [group("g1", ["a", "b"])], [["zz", true]], ["b"]],
  ])("%s", (_label, groups, ticks, expected) => {
    expect(sorted(selectedIds(results(groups), new Map(ticks)))).toEqual(expected);
  });

  it("is empty without results", () => {
    expect(selectedIds(null, new Map([["a", true]])).size).toBe(0);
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

describe("withoutIds", () => {
  it.each<[string, string[], string[], string[]]>([
    ["nothing sent", ["a", "b"], [], ["a", "b"]],
    ["the sent ids stop counting", ["a", "b", "c"], ["b", "c"], ["a"]],
    ["ids sent but not ticked change nothing", ["a"], ["zz"], ["a"]],
  ])("%s", (_label, selected, sending, left) => {
    expect([...withoutIds(new Set(selected), new Set(sending))].sort()).toEqual(left);
  });
});

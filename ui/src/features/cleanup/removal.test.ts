import { describe, expect, it } from "vitest";
import type { ScanResult } from "@/lib/bridge";
import {
  applyRemoval,
  collectRemovalIds,
  failureLines,
  REMOVAL_SUCCESS,
  removalMessage,
  removedAmong,
} from "./removal";
import { group, results } from "./testData";

describe("applyRemoval", () => {
  const three = () => results([group("g1", ["a", "b", "c"], 100), group("g2", ["d", "e"], 7)]);
  it.each<[string, ScanResult, string[], string[][], number, number]>([
    [
      "nothing removed",
      three(),
      [],
      [
        ["a", "b", "c"],
        ["d", "e"],
      ],
      3,
      207,
    ],
    [
      "one copy of three",
      three(),
      ["c"],
      [
        ["a", "b"],
        ["d", "e"],
      ],
      2,
      107,
    ],
    ["two of three: the group goes", three(), ["b", "c"], [["d", "e"]], 1, 7],
    ["all three: lowered by two, not three", three(), ["a", "b", "c"], [["d", "e"]], 1, 7],
    ["a copy in each group", three(), ["b", "e"], [["a", "c"]], 1, 100],
    [
      "ids the results do not hold",
      three(),
      ["zz"],
      [
        ["a", "b", "c"],
        ["d", "e"],
      ],
      3,
      207,
    ],
    [
      "totals floor at 0",
      results([group("g1", ["a", "b", "c"], 100)], { total_duplicates: 1, wasted_space: 50 }),
      ["c"],
      [["a", "b"]],
      0,
      0,
    ],
  ])("%s", (_label, before, removed, files, duplicates, waste) => {
    const after = applyRemoval(before, new Set(removed));
    expect(after.duplicate_groups.map((g) => g.files.map((f) => f.id))).toEqual(files);
    expect(after.total_duplicates).toBe(duplicates);
    expect(after.wasted_space).toBe(waste);
    expect(after.total_files_scanned).toBe(before.total_files_scanned);
  });
});

describe("collectRemovalIds", () => {
  it("takes the ticked files of the listed groups, in order, each once", () => {
    const listed = [group("g2", ["d", "e", "f"]), group("g1", ["a", "b", "c"]), group("g3", ["e", "x"])];
    expect(collectRemovalIds(listed, new Set(["c", "e", "b", "zz"]))).toEqual(["e", "b", "c"]);
  });
});

describe("the outcome of a removal", () => {
  it.each<[string, string[], unknown, string[], string]>([
    ["all removed", ["a", "b", "c"], ["c", "a", "b"], ["a", "b", "c"], REMOVAL_SUCCESS],
    [
      "one of three refused",
      ["a", "b", "c"],
      ["b", "a"],
      ["a", "b"],
      "Error: 1 of 3 selected files could not be removed.",
    ],
    ["none removed", ["a", "b"], [], [], "Error: 2 of 2 selected files could not be removed."],
    [
      "an id listed twice in the answer",
      ["a", "b"],
      ["a", "a"],
      ["a"],
      "Error: 1 of 2 selected files could not be removed.",
    ],
    ["an id that was not sent is ignored", ["a"], ["a", "zz"], ["a"], REMOVAL_SUCCESS],
    ["a malformed answer removes nothing", ["a"], null, [], "Error: 1 of 1 selected files could not be removed."],
  ])("%s", (_label, sent, answer, removed, message) => {
    const got = removedAmong(sent, answer);
    expect([...got].sort()).toEqual(removed);
    expect(removalMessage(sent, got)).toBe(message);
  });
});

describe("failureLines", () => {
  const listed = results([group("g1", ["a", "b", "c", "d", "e", "f", "g"])]);
  const failed = (ids: string[]) => ids.map((id) => ({ id, reason: `why ${id}` }));
  it.each<[string, string[], string[]]>([
    ["nothing failed", [], []],
    ["names with reasons, in the core's order", ["c", "a"], ["c.jpg: why c", "a.jpg: why a"]],
    ["a file no longer listed shows its id", ["zz"], ["zz: why zz"]],
    [
      "five at most, then how many more",
      ["a", "b", "c", "d", "e", "f", "g"],
      ["a.jpg: why a", "b.jpg: why b", "c.jpg: why c", "d.jpg: why d", "e.jpg: why e", "and 2 more"],
    ],
  ])("%s", (_label, ids, lines) => {
    expect(failureLines(failed(ids), listed)).toEqual(lines);
  });

  it("names a file whose group has gone as it was named when the removal began", () => {
    const sent = new Map([["zz", "flipped.bmp"]]);
    expect(failureLines(failed(["zz", "a"]), listed, 5, sent)).toEqual(["flipped.bmp: why zz", "a.jpg: why a"]);
  });
});

import { describe, expect, it } from "vitest";
import { permanentQuestion, removedSummary, sizesOf, totalSize } from "./amounts";
import { group } from "./testData";

describe("permanentQuestion", () => {
  it.each([
    [1, 20, "Delete 1 file (20 B) permanently? They cannot be restored from the recycle bin."],
    [2, 2048, "Delete 2 files (2 KB) permanently? They cannot be restored from the recycle bin."],
    [9215, 36_721_970_381, "Delete 9,215 files (34.2 GB) permanently? They cannot be restored from the recycle bin."],
  ])("%d files of %d bytes", (files, bytes, text) => {
    expect(permanentQuestion(files, bytes)).toBe(text);
  });
});

describe("removedSummary", () => {
  it.each([
    [1, 1000, false, " 1 file, 1000 B moved to the recycle bin."],
    [2, 2040, false, " 2 files, 1.99 KB moved to the recycle bin."],
    [9215, 36_721_970_381, true, " 9,215 files, 34.2 GB deleted permanently."],
  ])("%d files, %d bytes, permanent %s", (files, bytes, permanent, text) => {
    expect(removedSummary(files, bytes, permanent)).toBe(text);
  });
});

describe("sizesOf and totalSize", () => {
  it("finds each id's size once, ignoring ids the groups do not hold", () => {
    const groups = [group("g1", ["a", "b", "c"], 100), group("g2", ["d", "e"], 7)];
    const sizes = sizesOf(groups, ["b", "e", "zz"]);
    expect([...sizes]).toEqual([
      ["b", 100],
      ["e", 7],
    ]);
    expect(totalSize(sizes, ["b", "e", "zz"])).toBe(107);
  });
});

import { describe, expect, it } from "vitest";
import type { DuplicateGroup, OneDriveFile, ScanResult } from "@/lib/bridge";
import { dropFiles, mergePending, putBack } from "./merge";

const file = (id: string, size = 10): OneDriveFile => ({
  id,
  name: `${id}.bin`,
  size,
  path: "/",
  last_modified: "2024-01-01T00:00:00Z",
  mime_type: "application/octet-stream",
  download_url: null,
  hash: null,
});
// "g1:a,b,c" is group-1 with files a, b and c (10 bytes each unless "a=7").
const group = (text: string): DuplicateGroup => {
  const [id, files] = text.split(":");
  return {
    group_id: `group-${id.slice(1)}`,
    match_type: "name_size",
    files: files.split(",").map((f) => {
      const [name, size] = f.split("=");
      return file(name, size ? Number(size) : 10);
    }),
  };
};
const result = (groups: string[], duplicates = 0, wasted = 0): ScanResult => ({
  total_files_scanned: 0,
  duplicate_groups: groups.map(group),
  total_duplicates: duplicates,
  wasted_space: wasted,
  scan_mode: "quick",
  skipped_folders: 0,
});
const shape = (r: ScanResult) => ({
  groups: r.duplicate_groups.map((g) => `${g.group_id.replace("group-", "g")}:${g.files.map((f) => f.id).join(",")}`),
  duplicates: r.total_duplicates,
  wasted: r.wasted_space,
});

describe("mergePending", () => {
  it.each([
    {
      case: "found groups go to the end in arrival order",
      listed: ["g1:a,b"],
      totals: [1, 10],
      found: ["g3:e,f", "g2:c,d"],
      updated: [],
      removed: [],
      expected: { groups: ["g1:a,b", "g3:e,f", "g2:c,d"], duplicates: 3, wasted: 30 },
    },
    {
      case: "found and updated in one tick is listed once, with the update, counted once",
      listed: [],
      totals: [0, 0],
      found: ["g1:a,b"],
      updated: ["g1:a,b,c"],
      removed: [],
      expected: { groups: ["g1:a,b,c"], duplicates: 2, wasted: 20 },
    },
    {
      case: "an update from 2 to 4 files counts the two it adds, in place",
      listed: ["g1:a,b", "g2:c,d"],
      totals: [2, 20],
      found: [],
      updated: ["g1:a,b,x,y"],
      removed: [],
      expected: { groups: ["g1:a,b,x,y", "g2:c,d"], duplicates: 4, wasted: 40 },
    },
    {
      case: "an update with fewer files than listed replaces the group and changes no total",
      listed: ["g1:a,b,c"],
      totals: [2, 20],
      found: [],
      updated: ["g1:a,b"],
      removed: [],
      expected: { groups: ["g1:a,b"], duplicates: 2, wasted: 20 },
    },
    {
      case: "the last of several updates wins",
      listed: ["g1:a,b"],
      totals: [1, 10],
      found: [],
      updated: ["g1:a,b,c", "g1:a,b,c,d"],
      removed: [],
      expected: { groups: ["g1:a,b,c,d"], duplicates: 3, wasted: 30 },
    },
    {
      case: "updates of unlisted groups come last, in the order of their first update",
      listed: [],
      totals: [0, 0],
      found: ["g1:a,b"],
      updated: ["g3:e,f,g", "g2:c,d,h", "g3:e,f,g,i"],
      removed: [],
      expected: { groups: ["g1:a,b", "g3:e,f,g,i", "g2:c,d,h"], duplicates: 6, wasted: 60 },
    },
    {
      case: "waste is counted at the size of the group's first file",
      listed: [],
      totals: [0, 0],
      found: ["g1:a=7,b=7"],
      updated: [],
      removed: [],
      expected: { groups: ["g1:a,b"], duplicates: 1, wasted: 7 },
    },
    {
      case: "a found pair with a removed file is not listed",
      listed: [],
      totals: [0, 0],
      found: ["g1:a,b"],
      updated: [],
      removed: ["b"],
      expected: { groups: [], duplicates: 0, wasted: 0 },
    },
    {
      case: "a removed file does not come back with a later update",
      listed: ["g1:a,c"],
      totals: [1, 10],
      found: [],
      updated: ["g1:a,b,c,d"],
      removed: ["b"],
      expected: { groups: ["g1:a,c,d"], duplicates: 2, wasted: 20 },
    },
    {
      case: "a group whose pair was removed comes back only with new files",
      listed: [],
      totals: [0, 0],
      found: [],
      updated: ["g1:a,b,c"],
      removed: ["a"],
      expected: { groups: ["g1:b,c"], duplicates: 1, wasted: 10 },
    },
    {
      case: "an update of a group whose files were all removed but one adds nothing",
      listed: [],
      totals: [0, 0],
      found: [],
      updated: ["g1:a,b,c"],
      removed: ["b", "c"],
      expected: { groups: [], duplicates: 0, wasted: 0 },
    },
  ])("$case", ({ listed, totals, found, updated, removed, expected }) => {
    const merged = mergePending(
      result(listed, totals[0], totals[1]),
      { found: found.map(group), updated: updated.map(group) },
      new Set(removed),
    );
    expect(shape(merged)).toEqual(expected);
  });

  it("keeps the result itself when nothing is pending", () => {
    const before = result(["g1:a,b"], 1, 10);
    expect(mergePending(before, { found: [], updated: [] }, new Set())).toBe(before);
  });

  it("sums sizes past 32 bits", () => {
    const big = 3 * 1024 ** 3;
    const merged = mergePending(result([]), { found: [group(`g1:a=${big},b=${big}`)], updated: [] }, new Set());
    expect(merged.wasted_space).toBe(big);
  });
});

describe("dropFiles", () => {
  it.each([
    { case: "one copy of three", drop: ["b"], expected: { groups: ["g1:a,c", "g2:d,e"], duplicates: 3, wasted: 30 } },
    {
      case: "two of three drops the group",
      drop: ["b", "c"],
      expected: { groups: ["g2:d,e"], duplicates: 2, wasted: 20 },
    },
    {
      case: "all three lowers by two only",
      drop: ["a", "b", "c"],
      expected: { groups: ["g2:d,e"], duplicates: 2, wasted: 20 },
    },
    { case: "the first file of a pair", drop: ["d"], expected: { groups: ["g1:a,b,c"], duplicates: 3, wasted: 30 } },
  ])("$case", ({ drop, expected }) => {
    expect(shape(dropFiles(result(["g1:a,b,c", "g2:d,e"], 4, 40), new Set(drop)))).toEqual(expected);
  });

  it("floors the totals at 0", () => {
    expect(shape(dropFiles(result(["g1:a,b,c"], 1, 5), new Set(["b", "c"])))).toEqual({
      groups: [],
      duplicates: 0,
      wasted: 0,
    });
  });

  it("keeps the result itself when no id is in it", () => {
    const before = result(["g1:a,b"], 1, 10);
    expect(dropFiles(before, new Set(["zzz"]))).toBe(before);
  });
});

describe("putBack", () => {
  // g1 lost its first file's copy b (a=7 is its first); g2 (x=3,y=3) had gone with y.
  const listed = ["g1:a=7,b=7,c=7", "g2:x=3,y=3"];
  const before = result(listed, 3, 17);
  const placements = new Map([
    ["b", { group: group(listed[0]!), index: 0 }],
    ["y", { group: group(listed[1]!), index: 1 }],
  ]);
  const after = dropFiles(before, new Set(["b", "y"]));

  it("raises the totals by the copies that come back, at each group's first file's size", () => {
    expect(shape(after)).toEqual({ groups: ["g1:a,c"], duplicates: 1, wasted: 7 });
    expect(shape(putBack(after, placements, new Set()))).toEqual(shape(before));
  });

  it("keeps the result itself when no placement is given", () => {
    expect(putBack(after, new Map(), new Set())).toBe(after);
  });
});

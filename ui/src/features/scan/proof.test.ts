import { describe, expect, it } from "vitest";
import type { ContentChecked, DuplicateGroup, ScanResult } from "@/lib/bridge";
import { applyContentChecked, isProven, NO_PROOF, type ContentProof } from "./proof";

// "g:a,b,c" is group "g" with 10-byte files a, b and c, each named "{id}.bmp".
const group = (text: string): DuplicateGroup => {
  const [id, files] = text.split(":");
  return {
    group_id: id!,
    match_type: "hash",
    files: files!.split(",").map((f) => ({
      id: f,
      name: `${f}.bmp`,
      size: 10,
      path: "/drive/root:/P",
      last_modified: "",
      mime_type: "image/bmp",
      download_url: null,
      hash: "h",
    })),
  };
};
// Totals as the core counts them: each group's files less one, at 10 bytes.
const result = (groups: string[]): ScanResult => {
  const listed = groups.map(group);
  const copies = listed.reduce((sum, g) => sum + g.files.length - 1, 0);
  return {
    total_files_scanned: 9,
    duplicate_groups: listed,
    total_duplicates: copies,
    wasted_space: copies * 10,
    scan_mode: "deep",
    skipped_folders: 0,
  };
};
const shape = (r: ScanResult) => ({
  groups: r.duplicate_groups.map((g) => `${g.group_id}:${g.files.map((f) => f.id).join(",")}`),
  duplicates: r.total_duplicates,
  wasted: r.wasted_space,
});
const checked = (group_id: string, same: string[][], unproven: string[] = []): ContentChecked => ({
  group_id,
  same,
  unproven,
});

describe("applyContentChecked", () => {
  it.each([
    {
      name: "one set, nothing unproven: the group stays as it is, proven",
      groups: ["g:a,b,c", "h:x,y"],
      check: checked("g", [["a", "b", "c"]]),
      after: ["g:a,b,c", "h:x,y"],
      proven: ["g"],
      differs: {},
    },
    {
      name: "the flipped picture of a pair leaves, and the pair is no longer listed",
      groups: ["g:a,b", "h:x,y"],
      check: checked("g", [["a"], ["b"]]),
      after: ["h:x,y"],
      proven: [],
      differs: { g: ["b.bmp"] },
    },
    {
      name: "two pairs of different content become two groups, the second right after the first",
      groups: ["f:p,q", "g:a,b,c,d", "h:x,y"],
      check: checked("g", [
        ["a", "c"],
        ["b", "d"],
      ]),
      after: ["f:p,q", "g:a,c", "g-2:b,d", "h:x,y"],
      proven: ["g", "g-2"],
      differs: { g: ["b.bmp", "d.bmp"], "g-2": ["a.bmp", "c.bmp"] },
    },
    {
      name: "a third set of one leaves; the second set of two is group -2, the third would be -3",
      groups: ["g:a,b,c,d,e"],
      check: checked("g", [["a", "b"], ["c"], ["d", "e"]]),
      after: ["g:a,b", "g-3:d,e"],
      proven: ["g", "g-3"],
      differs: { g: ["c.bmp", "d.bmp", "e.bmp"], "g-3": ["a.bmp", "b.bmp", "c.bmp"] },
    },
    {
      name: "unproven and unnamed files stay in the group, which is then not proven",
      groups: ["g:a,b,c,d"],
      check: checked("g", [["a", "b"]], ["c"]),
      after: ["g:a,b,c,d"],
      proven: [],
      differs: {},
    },
    {
      name: "the first set is one file, but an unproven one stays with it",
      groups: ["g:a,b,c"],
      check: checked("g", [["a"], ["b"]], ["c"]),
      after: ["g:a,c"],
      proven: [],
      differs: { g: ["b.bmp"] },
    },
    {
      name: "ids the group no longer holds (removed meanwhile) and unknown groups change nothing",
      groups: ["g:a,b"],
      check: checked("nope", [["a"], ["b"]]),
      after: ["g:a,b"],
      proven: [],
      differs: {},
    },
  ])("$name", ({ groups, check, after, proven, differs }) => {
    const before = result(groups);
    const { result: split, proof } = applyContentChecked(before, NO_PROOF, check);
    // The totals count the groups as listed after the split.
    expect(shape(split)).toEqual(shape(result(after)));
    expect(split.duplicate_groups.filter((g) => isProven(g, proof)).map((g) => g.group_id)).toEqual(proven);
    const notes = Object.fromEntries(
      [...proof].filter(([, p]) => p.differs.length > 0).map(([id, p]) => [id, p.differs]),
    );
    expect(notes).toEqual(differs);
    // The same outcome again (its event, then the command's answer) changes nothing.
    const again = applyContentChecked(split, proof, check);
    expect(shape(again.result)).toEqual(shape(split));
    expect(split.duplicate_groups.filter((g) => isProven(g, again.proof)).map((g) => g.group_id)).toEqual(proven);
  });

  it("keeps what an earlier check proved of members a later one did not name", () => {
    let state = { result: result(["g:a,b,c"]), proof: NO_PROOF as ContentProof };
    state = applyContentChecked(state.result, state.proof, checked("g", [["a", "b"]]));
    expect(isProven(state.result.duplicate_groups[0]!, state.proof)).toBe(false);
    state = applyContentChecked(state.result, state.proof, checked("g", [["b", "c"]]));
    expect(isProven(state.result.duplicate_groups[0]!, state.proof)).toBe(true);
  });

  it("does not call a group proven once a file joins it that no check named", () => {
    const { result: split, proof } = applyContentChecked(result(["g:a,b"]), NO_PROOF, checked("g", [["a", "b"]]));
    const grown = {
      ...split.duplicate_groups[0]!,
      files: [...split.duplicate_groups[0]!.files, group("g:n").files[0]!],
    };
    expect(isProven(split.duplicate_groups[0]!, proof)).toBe(true);
    expect(isProven(grown, proof)).toBe(false);
  });
});

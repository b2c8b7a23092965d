import { describe, expect, it } from "vitest";
import type { OneDriveItem } from "@/lib/bridge";
import { allShownPicked, scopeLine, selectAllOrNone, shownItems, toggle } from "./picking";
import { emptyListingFailure } from "./useFolders";

const item = (id: string, is_folder = false, name = id): OneDriveItem => ({
  id,
  name,
  size: 1,
  child_count: 0,
  is_folder,
  path: "/",
  last_modified: "",
  mime_type: "",
  download_url: null,
});
const HERE = [
  item("F", true, "Photos"),
  item("a", false, "a.jpg"),
  item("b", false, "B.JPG"),
  item("c", false, "notes.txt"),
];

describe("the scope line", () => {
  it.each([
    { case: "nothing picked", selection: [], expected: "Select items to scan (Folder or 2+ Files)" },
    { case: "one file", selection: ["a"], expected: "Select 1 more file to start" },
    { case: "two files", selection: ["a", "b"], expected: "2 Items ready for analysis" },
    { case: "one folder alone", selection: ["F"], expected: "1 Item ready for analysis" },
    { case: "picks elsewhere count in the number", selection: ["x", "y", "F"], expected: "3 Items ready for analysis" },
    {
      case: "picks elsewhere do not make it ready",
      selection: ["x", "y"],
      expected: "Select items to scan (Folder or 2+ Files)",
    },
    { case: "one file here and one elsewhere", selection: ["x", "a"], expected: "Select 1 more file to start" },
  ])("$case", ({ selection, expected }) => {
    expect(scopeLine(HERE, selection)).toBe(expected);
  });
});

describe("Select All / Deselect All", () => {
  it.each([
    { case: "nothing shown, nothing picked", search: "zzz", selection: [], all: false },
    { case: "nothing shown, picks elsewhere are left alone", search: "zzz", selection: ["x", "y"], all: false },
    { case: "every shown item picked", search: "jpg", selection: ["b", "a"], all: true },
    { case: "picks elsewhere of the same count are not these", search: "jpg", selection: ["x", "y"], all: false },
    { case: "more picks than shown, one shown not picked", search: "jpg", selection: ["a", "x", "y"], all: false },
    { case: "shown picked and picks elsewhere", search: "jpg", selection: ["x", "a", "b"], all: true },
  ])("$case", ({ search, selection, all }) => {
    const shown = shownItems(HERE, search);
    expect(allShownPicked(shown, selection)).toBe(all);
    const expected = all ? [] : shown.length === 0 ? selection : shown.map((i) => i.id);
    expect(selectAllOrNone(shown, selection)).toEqual(expected);
  });

  it("Select All with a search picks only the shown items, in their order, and drops earlier picks", () => {
    expect(selectAllOrNone(shownItems(HERE, "JPG"), ["c", "x"])).toEqual(["a", "b"]);
  });
});

describe("picking", () => {
  it("keeps the order of picking and removes a second click", () => {
    let selection: string[] = [];
    for (const id of ["b", "x", "a", "x"]) selection = toggle(selection, id);
    expect(selection).toEqual(["b", "a"]);
  });

  it("searches names without regard to case", () => {
    expect(shownItems(HERE, "PHO").map((i) => i.id)).toEqual(["F"]);
    expect(shownItems(HERE, "").map((i) => i.id)).toEqual(["F", "a", "b", "c"]);
  });
});

describe("a listing that came back empty", () => {
  const answer = (n: number) => Array.from({ length: n }, (_, i) => ({ ...HERE[0]!, id: `i${i}` }));
  it.each<[string, { id: string | null; name: string; childCount?: number }, number, string | null]>([
    ["the root, empty", { id: null, name: "Root" }, 0, null],
    ["a folder said to be empty", { id: "F", name: "Empty", childCount: 0 }, 0, null],
    ["a folder said to hold items, listed", { id: "F", name: "Docs", childCount: 3 }, 3, null],
    [
      "a folder said to hold one item, listed empty",
      { id: "F", name: "Docs", childCount: 1 },
      0,
      '"Docs" holds 1 item, but its listing came back empty.',
    ],
    [
      "a folder said to hold 40,000 items, listed empty",
      { id: "F", name: "Big", childCount: 40_000 },
      0,
      '"Big" holds 40,000 items, but its listing came back empty.',
    ],
  ])("%s", (_label, crumb, listed, failure) => {
    expect(emptyListingFailure(crumb, answer(listed))).toBe(failure);
  });
});

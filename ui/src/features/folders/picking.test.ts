import { describe, expect, it } from "vitest";
import type { OneDriveItem } from "@/lib/bridge";
import { allShownPicked, scopeLine, selectAllOrNone, shownItems, toggle } from "./picking";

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
    { case: "nothing shown, nothing picked: 0 of 0 is all", search: "zzz", selection: [], all: true },
    { case: "every shown item picked", search: "jpg", selection: ["b", "a"], all: true },
    { case: "picks elsewhere of the same count are not these", search: "jpg", selection: ["x", "y"], all: false },
    { case: "more picks than shown, one shown not picked", search: "jpg", selection: ["a", "x", "y"], all: false },
    { case: "shown picked and picks elsewhere", search: "jpg", selection: ["x", "a", "b"], all: true },
  ])("$case", ({ search, selection, all }) => {
    const shown = shownItems(HERE, search);
    expect(allShownPicked(shown, selection)).toBe(all);
    expect(selectAllOrNone(shown, selection)).toEqual(all ? [] : shown.map((i) => i.id));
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

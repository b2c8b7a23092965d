import { describe, expect, it } from "vitest";
import type { ContentChecked } from "@/lib/bridge";
import {
  checkMessage,
  CONTENT_NOT_CHECKED,
  contentProgressText,
  NOT_THE_SAME,
  proofRequest,
  provenRemoval,
  secondsLeft,
  timeLeftText,
} from "./contentCheck";
import { group } from "./testData";

const GB = 1024 ** 3;
const progress = (files_done: number, files_total: number, bytes_done: number, bytes_total: number) => ({
  files_done,
  files_total,
  bytes_done,
  bytes_total,
});

describe("proofRequest", () => {
  // g: a quick scan's group of a, b, c; h: a deep scan's group of x, y.
  const groups = [group("g", ["a", "b", "c"]), group("h", ["x", "y"], 100, "hash")];

  it.each([
    {
      name: "every id to remove and the copy that stays for it (its group's first), in group order",
      ids: ["c", "b", "y"],
      kept: { g: "a", h: "x" },
      trust: false,
      proven: {},
      needed: ["c", "b", "y"],
      verify: ["a", "b", "c", "x", "y"],
    },
    {
      name: "trusting quickXorHash spares a deep scan's group, never a quick scan's",
      ids: ["y", "b"],
      kept: { g: "a", h: "x" },
      trust: true,
      proven: {},
      needed: ["b"],
      verify: ["a", "b"],
    },
    {
      name: "files already proven the same as the copy that stays need nothing",
      ids: ["b", "c", "y"],
      kept: { g: "a", h: "x" },
      trust: false,
      proven: { g: ["a", "b"], h: ["x", "y"] },
      needed: ["c"],
      verify: ["a", "c"],
    },
    {
      name: "proof among the removed files alone is not proof with the copy that stays",
      ids: ["b", "c"],
      kept: { g: "a" },
      trust: false,
      proven: { g: ["b", "c"] },
      needed: ["b", "c"],
      verify: ["a", "b", "c"],
    },
    {
      name: "the first file that stays is the copy compared with, and the rules' kept copy is checked too",
      ids: ["a"],
      kept: { g: "c" },
      trust: false,
      proven: {},
      needed: ["a"],
      verify: ["a", "b", "c"],
    },
    {
      name: "ids of no listed group need nothing from the page (the core still judges)",
      ids: ["zz"],
      kept: {},
      trust: false,
      proven: {},
      needed: [],
      verify: [],
    },
  ])("$name", ({ ids, kept, trust, proven, needed, verify }) => {
    const sets = proven as Record<string, string[]>;
    const request = proofRequest(
      groups,
      ids,
      (id) => (kept as Record<string, string>)[id],
      (id) => (sets[id] ? new Set(sets[id]) : undefined),
      trust,
    );
    expect(request).toEqual({ needed, verify });
  });
});

describe("provenRemoval", () => {
  const check = (group_id: string, same: string[][], unproven: string[] = []): ContentChecked => ({
    group_id,
    same,
    unproven,
  });
  // "g:a,b" is group g with files a and b, as listed after the check.
  const listed = (texts: string[]) =>
    texts.map((text) => {
      const [id, files] = text.split(":");
      return group(id!, files!.split(","));
    });

  it.each([
    {
      name: "a proven group: every ticked file goes",
      ids: ["b", "c"],
      needed: ["b", "c"],
      checks: [check("g", [["a", "b", "c"]])],
      groups: ["g:a,b,c"],
      ticked: ["b", "c"],
      send: ["b", "c"],
      refused: [],
    },
    {
      name: "the flipped picture stays, refused as different",
      ids: ["b"],
      needed: ["b"],
      checks: [check("g", [["a"], ["b"]])],
      groups: [],
      ticked: [],
      send: [],
      refused: [{ id: "b", reason: NOT_THE_SAME }],
    },
    {
      name: "a split into two pairs: each pair keeps one (the ticks say which), the other goes",
      ids: ["b", "c", "d"],
      needed: ["b", "c", "d"],
      checks: [
        check("g", [
          ["a", "c"],
          ["b", "d"],
        ]),
      ],
      groups: ["g:a,c", "g-2:b,d"],
      ticked: ["c", "d"],
      send: ["c", "d"],
      refused: [{ id: "b", reason: NOT_THE_SAME }],
    },
    {
      name: "the user kept a later copy of a pair: the first that stays is still of the same set",
      ids: ["b"],
      needed: ["b"],
      checks: [check("g", [["a"], ["b", "c"]])],
      groups: ["g-2:b,c"],
      ticked: ["b"],
      send: ["b"],
      refused: [],
    },
    {
      name: "a file whose download failed is not checked, and its set has no proven copy left",
      ids: ["b", "c"],
      needed: ["b", "c"],
      checks: [check("g", [["b", "c"]], ["a"])],
      groups: ["g:a,b,c"],
      ticked: ["b", "c"],
      send: [],
      refused: [
        { id: "b", reason: CONTENT_NOT_CHECKED },
        { id: "c", reason: CONTENT_NOT_CHECKED },
      ],
    },
    {
      name: "an unproven file to remove is refused; its proven sibling goes",
      ids: ["b", "c"],
      needed: ["b", "c"],
      checks: [check("g", [["a", "b"]], ["c"])],
      groups: ["g:a,b,c"],
      ticked: ["b", "c"],
      send: ["b"],
      refused: [{ id: "c", reason: CONTENT_NOT_CHECKED }],
    },
    {
      name: "an unproven file listed first would be the copy compared with: its set is held back",
      ids: ["b", "c"],
      needed: ["b", "c"],
      checks: [check("g", [["b", "c"]], ["u"])],
      groups: ["g:u,b,c"],
      ticked: ["b", "c"],
      send: [],
      refused: [
        { id: "b", reason: CONTENT_NOT_CHECKED },
        { id: "c", reason: CONTENT_NOT_CHECKED },
      ],
    },
    {
      name: "files that needed no proof go as they are; a group the check never answered for does not",
      ids: ["y", "b"],
      needed: ["b"],
      checks: [],
      groups: ["g:a,b", "h:x,y"],
      ticked: ["y", "b"],
      send: ["y"],
      refused: [{ id: "b", reason: CONTENT_NOT_CHECKED }],
    },
  ])("$name", ({ ids, needed, checks, groups, ticked, send, refused }) => {
    expect(provenRemoval(ids, needed, checks, listed(groups), new Set(ticked))).toEqual({ send, refused });
  });
});

describe("the check's progress line", () => {
  it.each([
    [progress(120, 410, 1.2 * GB, 3.4 * GB), "Checking content: 1.2 GB of 3.4 GB (120 of 410 files)"],
    [progress(0, 1, 0, 0), "Checking content: 0 B of 0 B (0 of 1 file)"],
    [progress(1999, 2000, 512, 2048), "Checking content: 512 B of 2 KB (1,999 of 2,000 files)"],
  ])("%o reads %s", (value, text) => {
    expect(contentProgressText(value)).toBe(text);
  });

  it.each([
    { name: "a third done in 10 s: 20 s left", done: 1, total: 3, ms: 10_000, left: 20, text: "about 20 s left" },
    { name: "rounded up to whole seconds", done: 1000, total: 1001, ms: 2000, left: 0.002, text: "about 1 s left" },
    { name: "minutes, rounded up", done: 1, total: 10, ms: 20_000, left: 180, text: "about 3 min left" },
    { name: "hours and minutes", done: 1, total: 100, ms: 75_000, left: 7425, text: "about 2 h 4 min left" },
    { name: "no pace before a second has gone", done: 5, total: 10, ms: 900, left: null, text: "" },
    { name: "no pace before a byte is done", done: 0, total: 10, ms: 5000, left: null, text: "" },
    { name: "nothing left to download", done: 10, total: 10, ms: 5000, left: null, text: "" },
  ])("$name", ({ done, total, ms, left, text }) => {
    const seconds = secondsLeft(progress(0, 1, done, total), ms);
    if (left === null) expect(seconds).toBeNull();
    else expect(seconds).toBeCloseTo(left, 6);
    expect(timeLeftText(seconds)).toBe(text);
  });
});

describe("checkMessage", () => {
  const names: Record<string, string> = { a: "photo.bmp", b: "flipped.bmp", c: "photo copy.bmp", d: "other.bmp" };
  it.each([
    {
      groups: [{ group_id: "g", same: [["a", "c"]], unproven: [] }],
      text: "Content checked: 2 files with the same content.",
    },
    {
      groups: [{ group_id: "g", same: [["a"], ["b"]], unproven: [] }],
      text: "Content checked. Not the same content: flipped.bmp.",
    },
    {
      groups: [{ group_id: "g", same: [["a", "c"]], unproven: ["b"] }],
      text: "Error: 1 of 3 files could not be checked.",
    },
    {
      groups: [{ group_id: "g", same: [["a"], ["b", "d"]], unproven: ["c"] }],
      text: "Error: 1 of 4 files could not be checked. Not the same content: flipped.bmp, other.bmp.",
    },
  ])("$text", ({ groups, text }) => {
    expect(checkMessage({ cancelled: false, groups }, (id) => names[id] ?? id)).toBe(text);
  });

  it("says a cancelled check was cancelled", () => {
    expect(checkMessage({ cancelled: true, groups: [] }, (id) => id)).toBe("Content check cancelled.");
  });
});

import { describe, expect, it } from "vitest";
import type { DuplicateGroup, OneDriveFile } from "@/lib/bridge";
import {
  allTicked,
  filterGroups,
  keptFirst,
  matchLabel,
  nearBottom,
  progressText,
  skippedText,
  tickLabel,
  type KindOf,
  type TypeFilter,
} from "./view";

const MIME: Record<string, string> = {
  jpg: "image/jpeg",
  png: "image/png",
  mp4: "video/mp4",
  pdf: "application/pdf",
  docx: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  mp3: "audio/mpeg",
  zip: "application/zip",
};
const file = (name: string): OneDriveFile => ({
  id: name,
  name,
  size: 1,
  path: "/",
  last_modified: "",
  mime_type: MIME[name.split(".").pop()!.toLowerCase()] ?? "application/octet-stream",
  download_url: null,
  hash: null,
});
const group = (id: string, ...names: string[]): DuplicateGroup => ({
  group_id: id,
  match_type: "name_size",
  files: names.map(file),
});
// The results variant's order of tests, enough to drive the filter.
const kindOf: KindOf = (mime, name) => {
  if (name.toLowerCase().endsWith(".pdf") || mime === "application/pdf") return "pdf";
  if (mime.startsWith("image/")) return "image";
  if (mime.startsWith("video/")) return "video";
  if (mime.startsWith("audio/")) return "audio";
  if (/document|text|spreadsheet|presentation/.test(mime)) return "document";
  return "other";
};

const GROUPS = [
  group("g1", "Photo.JPG", "photo copy.jpg"),
  group("g2", "a.jpg", "a.mp4", "a.zip"),
  group("g3", "Report.pdf", "report.docx", "Report (1).PDF"),
  group("g4", "clip.mp4", "CLIP.mp4"),
  group("g5", "song.mp3", "song copy.mp3"),
];
const shown = (groups: DuplicateGroup[]) => groups.map((g) => `${g.group_id}:${g.files.map((f) => f.name).join("|")}`);

describe("filterGroups", () => {
  it.each<{ case: string; filter: TypeFilter; search: string; expected: string[] }>([
    {
      case: "all, no search: every group as it is",
      filter: "all",
      search: "",
      expected: [
        "g1:Photo.JPG|photo copy.jpg",
        "g2:a.jpg|a.mp4|a.zip",
        "g3:Report.pdf|report.docx|Report (1).PDF",
        "g4:clip.mp4|CLIP.mp4",
        "g5:song.mp3|song copy.mp3",
      ],
    },
    {
      case: "image: a group with one image among three files is dropped",
      filter: "image",
      search: "",
      expected: ["g1:Photo.JPG|photo copy.jpg"],
    },
    {
      case: "document lists PDF files as well as documents",
      filter: "document",
      search: "",
      expected: ["g3:Report.pdf|report.docx|Report (1).PDF"],
    },
    { case: "video", filter: "video", search: "", expected: ["g4:clip.mp4|CLIP.mp4"] },
    { case: "audio: the music groups", filter: "audio", search: "", expected: ["g5:song.mp3|song copy.mp3"] },
    {
      case: "the search ignores case and matches names only",
      filter: "all",
      search: "REPORT",
      expected: ["g3:Report.pdf|report.docx|Report (1).PDF"],
    },
    {
      case: "a group drops out once fewer than two files match",
      filter: "all",
      search: "copy",
      expected: [],
    },
    {
      case: "a search that matches one file of a group drops the group",
      filter: "all",
      search: "report (",
      expected: [],
    },
    {
      case: "filter and search together",
      filter: "document",
      search: ".pdf",
      expected: ["g3:Report.pdf|Report (1).PDF"],
    },
    { case: "the path is not searched", filter: "all", search: "/", expected: [] },
  ])("$case", ({ filter, search, expected }) => {
    expect(shown(filterGroups(GROUPS, filter, search, kindOf))).toEqual(expected);
  });

  it("hands back the same groups when nothing filters", () => {
    expect(filterGroups(GROUPS, "all", "", kindOf)).toBe(GROUPS);
  });
});

describe("paging", () => {
  it.each([
    { scrollHeight: 1000, scrollTop: 0, clientHeight: 400, expected: false },
    { scrollHeight: 1000, scrollTop: 499, clientHeight: 400, expected: false },
    { scrollHeight: 1000, scrollTop: 500, clientHeight: 400, expected: true },
    { scrollHeight: 1000, scrollTop: 600, clientHeight: 400, expected: true },
    { scrollHeight: 300, scrollTop: 0, clientHeight: 400, expected: true },
  ])("near the bottom at $scrollTop of $scrollHeight in $clientHeight: $expected", ({ expected, ...box }) => {
    expect(nearBottom(box)).toBe(expected);
  });
});

describe("labels", () => {
  it.each([
    ["hash", "Hash Match"],
    ["sha256", "SHA-256 Match"],
    ["name_size", "Name+Size Match"],
    ["anything", "Name+Size Match"],
  ])("match type %s reads %s", (type, label) => {
    expect(matchLabel(type)).toBe(label);
  });

  it.each([
    [null, ""],
    [
      { current: 0, total: 0, phase: "listing", message: "Listing files and grouping duplicates..." },
      " — Listing files and grouping duplicates...",
    ],
    [
      { current: 120, total: 120, phase: "complete", message: "Quick scan complete!" },
      " — Quick scan complete! (120/120)",
    ],
  ])("progress %j reads %j", (progress, text) => {
    expect(progressText(progress)).toBe(text);
  });

  it.each([
    [0, null],
    [undefined, null],
    [1, "1 folder could not be read; its files are missing from these results."],
    [3, "3 folders could not be read; their files are missing from these results."],
    [1234, "1,234 folders could not be read; their files are missing from these results."],
  ])("%s skipped folders: %s", (n, text) => {
    expect(skippedText(n)).toBe(text);
  });
});

describe("the kept copy and Select All", () => {
  it.each<[string, string | undefined, string[]]>([
    ["the kept file first, the others in order", "c.jpg", ["c.jpg", "a.jpg", "b.jpg"]],
    ["already first", "a.jpg", ["a.jpg", "b.jpg", "c.jpg"]],
    ["not among the files shown", "z.jpg", ["a.jpg", "b.jpg", "c.jpg"]],
    ["no kept file", undefined, ["a.jpg", "b.jpg", "c.jpg"]],
  ])("%s", (_label, kept, order) => {
    expect(keptFirst(group("g", "a.jpg", "b.jpg", "c.jpg").files, kept).map((f) => f.id)).toEqual(order);
  });

  it.each<[string, string[], string[], boolean]>([
    ["every file ticked or locked", ["b.jpg", "c.jpg"], ["a.jpg"], true],
    ["one file neither", ["b.jpg"], ["a.jpg"], false],
  ])("%s", (_label, ticked, locked, expected) => {
    const groups = [group("g", "a.jpg", "b.jpg", "c.jpg")];
    const reasons = new Map(locked.map((id) => [id, "At least one copy stays"]));
    expect(allTicked(groups, new Set(ticked), reasons)).toBe(expected);
  });

  it("names a tick box by the file and its readable folder", () => {
    expect(tickLabel({ name: "a.jpg", path: "/drive/root:/Holiday%202023/a.jpg" })).toBe(
      "Select a.jpg in /drive/root:/Holiday 2023/a.jpg",
    );
  });
});

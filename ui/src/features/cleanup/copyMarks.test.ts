import { describe, expect, it } from "vitest";
import { COPY_MARKS, copyMarkOf, stemOf } from "./copyMarks";

const marked: Array<[string, string]> = [
  ["Report (1).docx", "numbered"],
  ["Report (2).docx", "numbered"],
  ["Report (99).docx", "numbered"],
  ["IMG_1205 (1).JPG", "numbered"],
  ["Report (2)", "numbered"],
  ["archive (3).tar", "numbered"],
  ["Report - Copy.docx", "Windows"],
  ["Report - Copy (2).docx", "Windows"],
  ["Sunset at the beach - Copy.jpg", "Windows"],
  ["Copy of Report.docx", "Copy of"],
  ["Copy of .env", "Copy of"],
  ["Report copy.docx", "macOS"],
  ["Report copy 2.docx", "macOS"],
  ["Report-DESKTOP-AB12CD.docx", "sync conflict"],
  ["Report-LAPTOP-7.docx", "sync conflict"],
  ["Report-DESKTOP-AB12CD-1.docx", "sync conflict"],
  ["Report-LAPTOP-7-12.docx", "sync conflict"],
  ["Holiday photo-OFFICEPC.jpg", "sync conflict"],
  ["Report.sync-conflict-20240503-101500-ABCDEFG.docx", "Syncthing"],
  ["notes.sync-conflict-20231231-235959-7QX4M2A", "Syncthing"],
  // Non-ASCII names carry the same marks.
  ["Résumé (1).docx", "numbered"],
  ["日本語ノート - Copy.txt", "Windows"],
];

const unmarked = [
  "2023-05-01.jpg",
  "COVID-19 notes.docx",
  "Re-Release.mp3",
  "Report.docx",
  "Track (100).mp3",
  "Photo (0).jpg",
  "Report (01).docx",
  "Report (2) final.docx",
  "Copyright.txt",
  "Copy of",
  "photocopy.pdf",
  "Report - copy of notes.docx",
  "Screenshot 2023-01-11 at 10.01.png",
  "20230110_101200.jpg",
  "IMG-2023.jpg",
  "Re-release-2.mp3",
  "COVID-19.docx",
  "self-portrait.png",
  "Invoice 001.pdf",
  ".gitignore",
  "Report.sync-conflict.docx",
  "Ελληνικά ΟΔΟΣ.TXT",
  "写真 (写).jpg",
];

describe("copy marks", () => {
  it.each(marked)("%s carries a mark (%s)", (name, who) => {
    expect(copyMarkOf(name)?.label).toContain(who);
  });

  it.each(unmarked)("%s carries none", (name) => {
    expect(copyMarkOf(name)).toBeNull();
  });

  it("has an example of every mark in the table", () => {
    const found = new Set(marked.map(([name]) => copyMarkOf(name)));
    expect(COPY_MARKS.every((mark) => found.has(mark))).toBe(true);
  });

  it.each([
    ["Report (2).docx", "Report (2)"],
    ["archive.tar.gz", "archive.tar"],
    [".gitignore", ".gitignore"],
    ["Makefile", "Makefile"],
    ["v1. final", "v1. final"],
    ["ends with a dot.", "ends with a dot."],
  ])("the stem of %s is %s", (name, stem) => {
    expect(stemOf(name)).toBe(stem);
  });
});

// Names that mark an extra copy of a file: what OneDrive, Windows, macOS and sync clients append
// when a file of that name exists already. The "Original name" keep rule lets such a file lose to
// one whose name carries no mark.

export interface CopyMark {
  // Who writes it, with an example.
  label: string;
  // Tried on the name without its extension ("stem"), or on the whole name.
  part: "stem" | "name";
  pattern: RegExp;
}

// In the order they are tried: a name with two marks is told by the first.
export const COPY_MARKS: readonly CopyMark[] = [
  // Windows Explorer: "Report - Copy.docx", "Report - Copy (3).docx".
  { label: "Windows, Report - Copy.docx", part: "stem", pattern: / - Copy(?: \([1-9][0-9]*\))?$/ },
  // OneDrive's numbered uploads, Windows downloads and browsers: "Report (2).docx", 1 to 99.
  { label: "numbered, Report (2).docx", part: "stem", pattern: / \((?:[1-9]|[1-9][0-9])\)$/ },
  // Older Windows and other tools: "Copy of Report.docx".
  { label: "Copy of Report.docx", part: "name", pattern: /^Copy of \S/ },
  // macOS Finder: "Report copy.docx", "Report copy 2.docx".
  { label: "macOS, Report copy.docx", part: "stem", pattern: / copy(?: [1-9][0-9]*)?$/ },
  // Syncthing: "Report.sync-conflict-20240503-101500-ABCDEFG.docx".
  {
    label: "Syncthing, Report.sync-conflict-20240503-101500-ABCDEFG.docx",
    part: "stem",
    pattern: /.\.sync-conflict-[0-9]{8}-[0-9]{6}-[A-Za-z0-9]+$/,
  },
  // A sync client's conflict copy names the computer: "Report-DESKTOP-AB12CD.docx", then
  // "Report-DESKTOP-AB12CD-1.docx". Computer names are upper-case letters, digits and hyphens
  // with at least one letter, so "2023-05-01", "COVID-19" and "Re-Release" are not one.
  {
    label: "sync conflict, Report-DESKTOP-AB12CD.docx",
    part: "stem",
    pattern: /[^-]-(?=[A-Z0-9-]*[A-Z])[A-Z0-9]+(?:-[A-Z0-9]+)*$/,
  },
];

// An extension: up to 16 characters after the last dot, none a space or a hyphen.
const EXTENSION = /^[^\s.-]{1,16}$/;

// The name without its extension: "Report (2)" of "Report (2).docx". A leading dot (".gitignore")
// and a last part with a space or a hyphen ("v1. final", "x.sync-conflict-...") are no extension.
export function stemOf(name: string): string {
  const dot = name.lastIndexOf(".");
  if (dot <= 0 || !EXTENSION.test(name.slice(dot + 1))) return name;
  return name.slice(0, dot);
}

// Every mark has a hyphen, a bracket or "opy" in it: most names are told apart by that alone.
const MAYBE_MARKED = /[-(]|opy/;

// The first copy mark the name carries, or null.
export function copyMarkOf(name: string): CopyMark | null {
  if (!MAYBE_MARKED.test(name)) return null;
  const stem = stemOf(name);
  return COPY_MARKS.find((mark) => mark.pattern.test(mark.part === "stem" ? stem : name)) ?? null;
}

export function hasCopyMark(name: string): boolean {
  return copyMarkOf(name) !== null;
}

import { describe, expect, it } from "vitest";
import { extensionOf, fileIcon, fileKind, type PreviewVariant } from "./fileKind";

describe("extensionOf", () => {
  it.each([
    ["Report.PDF", "pdf"],
    ["archive.tar.gz", "gz"],
    ["Makefile", "makefile"],
    ["trailing.", ""],
    [".env", "env"],
  ])("%s -> %s", (name, extension) => {
    expect(extensionOf(name)).toBe(extension);
  });
});

describe("fileKind", () => {
  it.each<[string, string | undefined, PreviewVariant, string]>([
    // The results variant names PDFs by extension or MIME type before anything else.
    ["application/octet-stream", "Report.PDF", "results", "pdf"],
    ["application/pdf", undefined, "results", "pdf"],
    ["application/pdf", "scan.bin", "results", "pdf"],
    ["image/png", "notes.pdf", "results", "pdf"],
    // The folder variant has no PDF kind: "pdf" in the MIME type makes it a document.
    ["application/pdf", "Report.pdf", "folder", "document"],
    ["application/octet-stream", "Report.PDF", "folder", "other"],
    ["image/heic", "photo.HEIC", "results", "image"],
    ["video/mp4", "clip.mp4", "folder", "video"],
    ["audio/mpeg", "song.mp3", "results", "audio"],
    ["text/plain", "notes.md", "results", "document"],
    ["application/vnd.openxmlformats-officedocument.wordprocessingml.document", "a.docx", "results", "document"],
    ["application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "a.xlsx", "folder", "document"],
    ["application/vnd.ms-powerpoint.presentation", "a.ppt", "results", "document"],
    ["application/x-pdf-like", "a.bin", "folder", "document"],
    ["application/x-pdf-like", "a.bin", "results", "other"],
    ["application/zip", "a.zip", "results", "other"],
    ["", "", "results", "other"],
  ])("%s, %s (%s) -> %s", (mime, name, variant, kind) => {
    expect(fileKind(mime, name, variant)).toBe(kind);
  });
});

describe("fileIcon", () => {
  it.each<[boolean, string, string, PreviewVariant, string, string]>([
    [true, "", "Photos", "folder", "folder", "folder"],
    // Only the folder screen has folders; a results file named like one is a file.
    [true, "", "Photos", "results", "file", "file"],
    [false, "application/octet-stream", "Report.PDF", "results", "pdf", "pdf"],
    [false, "application/octet-stream", "Report.PDF", "folder", "pdf", "pdf"],
    [false, "text/csv", "data.CSV", "results", "csv", "csv"],
    [false, "text/plain", "a.txt", "folder", "txt", "txt"],
    [false, "text/html", "index.html", "results", "html", "html"],
    [false, "text/html", "index.htm", "results", "file", "doc"],
    [false, "application/octet-stream", "x.JPEG", "results", "png", "img"],
    [false, "image/svg+xml", "logo.svg", "results", "png", "img"],
    [false, "image/webp", "a.webp", "folder", "png", "img"],
    [false, "image/gif", "a.gif", "folder", "png", "img"],
    [false, "image/heic", "photo.HEIC", "results", "png", "img"],
    [false, "video/quicktime", "clip.mov", "results", "video", "vid"],
    [false, "audio/flac", "song.flac", "folder", "audio", "aud"],
    // By the MIME type alone, a PDF is a "pdf" kind on the results screen and a document on the
    // folder screen; both draw the generic file icon.
    [false, "application/pdf", "scan.bin", "results", "file", "doc"],
    [false, "application/pdf", "scan.bin", "folder", "file", "doc"],
    [
      false,
      "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
      "a.docx",
      "folder",
      "file",
      "doc",
    ],
    [false, "application/zip", "a.zip", "results", "file", "file"],
    // A name without a "." is its own extension.
    [false, "application/octet-stream", "pdf", "results", "pdf", "pdf"],
  ])("folder=%s %s %s (%s) -> %s", (isFolder, mimeType, name, variant, icon, label) => {
    expect(fileIcon({ isFolder, mimeType, name }, variant)).toEqual({ name: icon, label });
  });
});

import { describe, expect, it, vi } from "vitest";
import type { PreviewVariant } from "./fileKind";
import {
  matchLineLabel,
  previewBox,
  readPreviewText,
  safeDownloadUrl,
  TEXT_PREVIEW_LIMIT,
  TOO_LARGE_TEXT,
  UNABLE_TO_LOAD_TEXT,
  type PreviewItem,
} from "./previewRules";

const URL_ = "https://files.example.net/dl/abc?sig=1";

const item = (over: Partial<PreviewItem> = {}): PreviewItem => ({
  id: "f1",
  name: "notes.md",
  mime_type: "text/markdown",
  size: 10,
  path: "/drive/root:/Docs",
  last_modified: "2025-01-31T09:05:07Z",
  download_url: URL_,
  ...over,
});

describe("safeDownloadUrl", () => {
  it.each([
    [URL_, URL_],
    ["HTTPS://Files.Example.net/a", "https://files.example.net/a"],
    ["http://127.0.0.1:8080/dl/1", "http://127.0.0.1:8080/dl/1"],
    ["http://localhost:9000/x", "http://localhost:9000/x"],
    ["http://[::1]:9000/x", "http://[::1]:9000/x"],
    ["http://127.1/x", "http://127.0.0.1/x"],
    ["http://files.example.net/a", null],
    ["http://127.0.0.1.evil.example/a", null],
    ["http://10.0.0.1/a", null],
    ["javascript:alert(1)", null],
    ["data:text/html,<b>x</b>", null],
    ["file:///etc/passwd", null],
    ["//files.example.net/a", null],
    ["/relative/path", null],
    ["https://user:pw@files.example.net/a", null],
    ["", null],
    [null, null],
  ])("%s -> %s", (address, expected) => {
    expect(safeDownloadUrl(address)).toBe(expected);
  });
});

describe("matchLineLabel", () => {
  it.each([
    ["hash", "Content Hash"],
    ["sha256", "SHA-256 Hash"],
    ["name_size", "Name + Size"],
    [undefined, "Name + Size"],
  ])("%s -> %s", (matchType, label) => {
    expect(matchLineLabel(matchType)).toBe(label);
  });
});

describe("previewBox", () => {
  const docx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  const viewer = (url: string) => `https://docs.google.com/viewer?url=${encodeURIComponent(url)}&embedded=true`;
  it.each<[string, Partial<PreviewItem>, PreviewVariant, object]>([
    ["a folder", { is_folder: true, name: "Docs", download_url: null }, "folder", { kind: "directory" }],
    ["no address", { download_url: null }, "folder", { kind: "no-url" }],
    ["no address", { download_url: null }, "results", { kind: "no-url" }],
    ["an unsafe address", { download_url: "http://evil.example/x" }, "results", { kind: "no-url" }],
    ["an unsafe address", { download_url: "javascript:alert(1)" }, "folder", { kind: "no-url" }],
    ["an image", { name: "a.jpg", mime_type: "image/jpeg" }, "results", { kind: "image", url: URL_ }],
    ["a video", { name: "a.mp4", mime_type: "video/mp4" }, "folder", { kind: "video", url: URL_ }],
    ["audio", { name: "a.mp3", mime_type: "audio/mpeg" }, "results", { kind: "audio", url: URL_ }],
    [
      "Report.PDF as octet-stream",
      { name: "Report.PDF", mime_type: "application/octet-stream" },
      "folder",
      { kind: "pdf", url: `${URL_}#toolbar=0&navpanes=0&scrollbar=1` },
    ],
    [
      "Report.PDF as octet-stream",
      { name: "Report.PDF", mime_type: "application/octet-stream" },
      "results",
      { kind: "pdf", url: URL_ },
    ],
    ["notes.md", {}, "folder", { kind: "text", url: URL_ }],
    ["notes.md", {}, "results", { kind: "text", url: URL_ }],
    ["a.docx", { name: "a.docx", mime_type: docx }, "folder", { kind: "office", url: viewer(URL_) }],
    ["a.docx", { name: "a.docx", mime_type: docx }, "results", { kind: "office", url: viewer(URL_) }],
    [
      "a.docx as octet-stream",
      { name: "a.docx", mime_type: "application/octet-stream" },
      "folder",
      { kind: "office", url: viewer(URL_) },
    ],
    ["a.docx as octet-stream", { name: "a.docx", mime_type: "application/octet-stream" }, "results", { kind: "none" }],
    ["a.zip", { name: "a.zip", mime_type: "application/zip" }, "folder", { kind: "none" }],
    ["a.zip", { name: "a.zip", mime_type: "application/zip" }, "results", { kind: "none" }],
  ])("%s (%s variant: %s)", (_label, over, variant, expected) => {
    expect(previewBox(item(over), variant)).toEqual(expected);
  });
});

const bytes = (n: number) => new Uint8Array(n).fill(0x61);

describe("readPreviewText", () => {
  it.each([
    ["a success", () => new Response("hello ✓ wörld"), "hello ✓ wörld"],
    ["an empty file", () => new Response(""), ""],
    ["a failure status", () => new Response("nope", { status: 403 }), UNABLE_TO_LOAD_TEXT],
    ["a body past the limit", () => new Response(bytes(TEXT_PREVIEW_LIMIT + 1)), TOO_LARGE_TEXT],
    ["a body at the limit", () => new Response(bytes(TEXT_PREVIEW_LIMIT)), "a".repeat(TEXT_PREVIEW_LIMIT)],
  ])("%s", async (_label, answer, expected) => {
    const fetchImpl = vi.fn(async () => answer());
    expect(await readPreviewText(URL_, 10, fetchImpl as unknown as typeof fetch)).toBe(expected);
    expect(fetchImpl).toHaveBeenCalledWith(URL_, expect.objectContaining({ credentials: "omit" }));
  });

  it("does not read a file whose size is past the limit", async () => {
    const fetchImpl = vi.fn();
    expect(await readPreviewText(URL_, 2_000_000, fetchImpl as unknown as typeof fetch)).toBe(TOO_LARGE_TEXT);
    expect(fetchImpl).not.toHaveBeenCalled();
  });

  it("stops reading a body that never ends once it passes the limit", async () => {
    let pulls = 0;
    const endless = new ReadableStream<Uint8Array>({
      pull(controller) {
        pulls += 1;
        controller.enqueue(bytes(64 * 1024));
      },
    });
    const fetchImpl = async () => new Response(endless);
    expect(await readPreviewText(URL_, 10, fetchImpl as unknown as typeof fetch)).toBe(TOO_LARGE_TEXT);
    expect(pulls).toBeLessThan(40);
  });

  it("turns a failed read into the error's text and logs it", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const fetchImpl = async () => {
      throw new TypeError("Failed to fetch");
    };
    expect(await readPreviewText(URL_, 10, fetchImpl as unknown as typeof fetch)).toBe("Error: Failed to fetch");
    expect(log).toHaveBeenCalledWith("Fetch error:", expect.any(TypeError));
  });
});

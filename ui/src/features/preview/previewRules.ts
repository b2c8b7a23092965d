import { settings } from "@/lib/settings/settings";
import { fileKind, isOfficeName, isTextName, type PreviewVariant } from "./fileKind";

// What the panel needs of a folder item or of a file of a duplicate group.
export interface PreviewItem {
  id: string;
  name: string;
  mime_type: string;
  size: number;
  path: string;
  last_modified: string;
  download_url: string | null;
  is_folder?: boolean;
  // The match type of the file's group (results screen only).
  match_type?: string;
}

// Text previews stop at this many bytes.
export const TEXT_PREVIEW_LIMIT = 1_048_576;

export const TOO_LARGE_TEXT =
  "Error: File is too large to preview inline (> 1MB). Please download it or open raw file.";
export const UNABLE_TO_LOAD_TEXT = "Error: Unable to load file content.";

function isLoopbackHost(hostname: string): boolean {
  // The URL parser has already turned every IPv4 spelling into four decimals.
  return hostname === "localhost" || hostname === "[::1]" || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(hostname);
}

// The download address when the page may use it: https, or http to a loopback host (the local fake
// services). Anything else (another scheme, a relative or malformed address) gives null, so it is
// never opened, framed, played or fetched.
export function safeDownloadUrl(address: string | null | undefined): string | null {
  if (!address) return null;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  if (url.username || url.password) return null;
  if (url.protocol === "https:" && url.hostname) return url.href;
  if (url.protocol === "http:" && isLoopbackHost(url.hostname)) return url.href;
  return null;
}

// The label of the preview's "Match" line.
export function matchLineLabel(matchType: string | undefined): string {
  if (matchType === "hash") return "Content Hash";
  if (matchType === "sha256") return "SHA-256 Hash";
  return "Name + Size";
}

export function pdfFrameUrl(url: string, variant: PreviewVariant): string {
  return variant === "folder" ? `${url}#toolbar=0&navpanes=0&scrollbar=1` : url;
}

export function officeViewerUrl(url: string, host: string = settings.documentViewerHost): string {
  return `${host}/viewer?url=${encodeURIComponent(url)}&embedded=true`;
}

export type PreviewBox =
  | { kind: "directory" }
  | { kind: "no-url" }
  | { kind: "image"; url: string }
  | { kind: "video"; url: string }
  | { kind: "audio"; url: string }
  | { kind: "pdf"; url: string }
  | { kind: "text"; url: string }
  | { kind: "office"; url: string }
  | { kind: "none" };

// What the preview box shows for an item: the first case that applies, in the variant's order.
export function previewBox(item: PreviewItem, variant: PreviewVariant): PreviewBox {
  if (variant === "folder" && item.is_folder) return { kind: "directory" };
  const url = safeDownloadUrl(item.download_url);
  if (!url) return { kind: "no-url" };
  const name = item.name;
  if (variant === "folder") {
    const kind = fileKind(item.mime_type, undefined, "folder");
    if (kind === "image") return { kind: "image", url };
    if (kind === "video") return { kind: "video", url };
    if (kind === "audio") return { kind: "audio", url };
    if (name.toLowerCase().endsWith(".pdf")) return { kind: "pdf", url: pdfFrameUrl(url, variant) };
    if (isTextName(name)) return { kind: "text", url };
    if (isOfficeName(name) || kind === "document") return { kind: "office", url: officeViewerUrl(url) };
    return { kind: "none" };
  }
  const kind = fileKind(item.mime_type, name, "results");
  if (kind === "image") return { kind: "image", url };
  if (kind === "video") return { kind: "video", url };
  if (kind === "pdf") return { kind: "pdf", url: pdfFrameUrl(url, variant) };
  if (kind === "audio") return { kind: "audio", url };
  if (isTextName(name)) return { kind: "text", url };
  if (fileKind(item.mime_type, undefined, "results") === "document" && isOfficeName(name)) {
    return { kind: "office", url: officeViewerUrl(url) };
  }
  return { kind: "none" };
}

// Whether the box's content loads after it is shown (and so is covered until it reports).
export function boxLoadsAsset(box: PreviewBox): boolean {
  return !["directory", "no-url", "none"].includes(box.kind);
}

const failureText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// Reads a text file for the preview, at most TEXT_PREVIEW_LIMIT bytes: a larger file, by its
// recorded size or by what the server actually sends, gives the too-large message. Never throws;
// failures become the texts the preview shows. An aborted read rejects with the abort.
export async function readPreviewText(
  url: string,
  size: number,
  fetchImpl: typeof fetch,
  signal?: AbortSignal,
): Promise<string> {
  if (size > TEXT_PREVIEW_LIMIT) return TOO_LARGE_TEXT;
  let response: Response;
  try {
    response = await fetchImpl(url, { signal, credentials: "omit", referrerPolicy: "no-referrer" });
  } catch (error) {
    if (signal?.aborted) throw error;
    console.error("Fetch error:", error);
    return `Error: ${failureText(error)}`;
  }
  if (!response.ok) {
    void response.body?.cancel().catch(() => {});
    return UNABLE_TO_LOAD_TEXT;
  }
  try {
    const bytes = await readAtMost(response, TEXT_PREVIEW_LIMIT);
    if (bytes === null) return TOO_LARGE_TEXT;
    return new TextDecoder().decode(bytes);
  } catch (error) {
    if (signal?.aborted) throw error;
    console.error("Fetch error:", error);
    return `Error: ${failureText(error)}`;
  }
}

// The body's bytes, or null as soon as it grows past `limit` (the rest is not read).
async function readAtMost(response: Response, limit: number): Promise<Uint8Array | null> {
  if (!response.body) {
    const whole = new Uint8Array(await response.arrayBuffer());
    return whole.byteLength > limit ? null : whole;
  }
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > limit) {
      void reader.cancel().catch(() => {});
      return null;
    }
    chunks.push(value);
  }
  const bytes = new Uint8Array(total);
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return bytes;
}

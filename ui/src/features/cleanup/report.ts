import type { ScanResult } from "@/lib/bridge";
import { readablePath } from "@/lib/format/path";

export const REPORT_HEADER = "Group ID,Match Type,File Name,Path,Size (Bytes),Type,Modified At";
export const REPORT_CHUNK = 500;
// A report longer than this many characters goes to the core in pieces of about this length.
export const REPORT_PIECE = 4_000_000;

// A text field between double quotes, every quote inside doubled, so that a comma, a quote or a
// line break in it cannot shift the columns after it. Values without quotes keep their bytes.
export function quoted(value: string | null | undefined): string {
  return `"${(value ?? "").replaceAll('"', '""')}"`;
}

// The local date and time in the locale's default form (what `Date.toLocaleString()` writes),
// made once: one formatter serves a whole report.
export function localDateTimeFormat(locale?: string, timeZone?: string): (date: Date) => string {
  const format = new Intl.DateTimeFormat(locale, {
    year: "numeric",
    month: "numeric",
    day: "numeric",
    hour: "numeric",
    minute: "numeric",
    second: "numeric",
    timeZone,
  });
  return (date) => (Number.isNaN(date.getTime()) ? "Invalid Date" : format.format(date));
}

export function modifiedAtText(value: string | null | undefined, format: (date: Date) => string): string {
  return value ? format(new Date(value)) : "N/A";
}

export interface ReportOptions {
  // Called after each chunk with the whole-number percentage of files done.
  onProgress?: (percent: number) => void;
  // Awaited between chunks so the page can draw; by default a turn of the event loop.
  pause?: () => Promise<void>;
  // Chunks run back to back until this many milliseconds have passed, then the builder pauses: a
  // pause costs a few milliseconds in a browser, so one per 500 files would double the time.
  sliceMs?: number;
  chunkSize?: number;
  formatDate?: (date: Date) => string;
  // Given, the text is handed out in pieces of at least `pieceSize` characters (the last may be
  // shorter) as it is built, each awaited, and the answer is empty; the pieces joined are the report.
  onPiece?: (piece: string) => void | Promise<void>;
  pieceSize?: number;
}

const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

// The report's whole text: the header, then one line per file of every group in order, each line
// ended by a line feed, paths readable (percent-decoded folders). Built in chunks, yielding between
// them, so a large result keeps the page responsive and the percentage moving.
export async function buildReport(results: ScanResult, options: ReportOptions = {}): Promise<string> {
  const { onProgress, pause = nextTurn, chunkSize = REPORT_CHUNK, sliceMs = 12 } = options;
  const { onPiece, pieceSize = REPORT_PIECE } = options;
  const formatDate = options.formatDate ?? localDateTimeFormat();
  const total = results.duplicate_groups.reduce((sum, group) => sum + group.files.length, 0);
  // Each chunk's lines are joined as the chunk ends; the chunks are joined once at the end, or
  // into a piece once they reach a piece's length.
  let chunks: string[] = [`${REPORT_HEADER}\n`];
  let pending = chunks[0]!.length;
  const handOut = async () => {
    const piece = chunks.join("");
    chunks = [];
    pending = 0;
    await onPiece?.(piece);
  };
  let lines: string[] = [];
  let done = 0;
  let inChunk = 0;
  let sliceStart = performance.now();
  for (const group of results.duplicate_groups) {
    const groupId = quoted(group.group_id);
    const matchType = quoted(group.match_type);
    for (const file of group.files) {
      lines.push(
        `${groupId},${matchType},${quoted(file.name)},${quoted(readablePath(file.path, file.name))},${Number(
          file.size ?? 0,
        )},${quoted(file.mime_type)},${quoted(modifiedAtText(file.last_modified, formatDate))}\n`,
      );
      done += 1;
      inChunk += 1;
      if (inChunk === chunkSize || done === total) {
        inChunk = 0;
        const chunk = lines.join("");
        chunks.push(chunk);
        pending += chunk.length;
        lines = [];
        if (onPiece && (pending >= pieceSize || done === total)) await handOut();
        onProgress?.(Math.min(100, Math.round((done / total) * 100)));
        if (done === total || performance.now() - sliceStart >= sliceMs) {
          await pause();
          sliceStart = performance.now();
        }
      }
    }
  }
  if (onPiece) {
    if (chunks.length > 0) await handOut();
    return "";
  }
  return chunks.join("");
}

import { describe, expect, it } from "vitest";
import { buildReport, localDateTimeFormat, REPORT_HEADER } from "./report";
import { file, results } from "./testData";

const utc = localDateTimeFormat("en-US", "UTC");
const build = (r: Parameters<typeof buildReport>[0], progress?: number[]) =>
  buildReport(r, { formatDate: utc, pause: async () => {}, onProgress: (p) => progress?.push(p) });

describe("buildReport", () => {
  it("writes the header and one line per file of every group, the first included", async () => {
    // The locale's own form of the time, as Date writes it (newer ICU puts U+202F before "AM").
    const when = new Date("2025-01-31T09:05:07Z").toLocaleString("en-US", { timeZone: "UTC" });
    expect(when.replace("\u202f", " ")).toBe("1/31/2025, 9:05:07 AM");
    const text = await build(
      results([
        {
          group_id: "g1",
          match_type: "name_size",
          files: [file("a", 10, { name: "a.jpg", path: "/drive/root:/A" }), file("b", 10, { name: "a.jpg" })],
        },
        { group_id: "h7", match_type: "hash", files: [file("c", 5, { mime_type: "text/plain", last_modified: "" })] },
      ]),
    );
    expect(text.split("\n")).toEqual([
      REPORT_HEADER,
      `"g1","name_size","a.jpg","/drive/root:/A",10,"image/jpeg","${when}"`,
      `"g1","name_size","a.jpg","/drive/root:/Photos",10,"image/jpeg","${when}"`,
      `"h7","hash","c.jpg","/drive/root:/Photos",5,"text/plain","N/A"`,
      "",
    ]);
    expect(text).not.toContain("\r");
  });

  it.each([
    ["a quote in the name", { name: 'say "hi".txt' }, '"say ""hi"".txt"'],
    ["a comma in the name", { name: "a,b.txt" }, '"a,b.txt"'],
    ["a quote and a comma in the path", { path: '/x/"q",y' }, '"/x/""q"",y"'],
    ["a line break in the name", { name: "two\nlines.txt" }, '"two\nlines.txt"'],
    ["a comma and a quote in the MIME type", { mime_type: 'text/plain; x="a,b"' }, '"text/plain; x=""a,b"""'],
    [
      "non-ASCII",
      { name: "Ünïcødé 日本語 🎉.txt", path: "/drive/root:/Ördner" },
      '"Ünïcødé 日本語 🎉.txt","/drive/root:/Ördner"',
    ],
    [
      "a percent-encoded folder, decoded; the name as it is",
      { name: "100%25.txt", path: "/drive/root:/Holiday%202023/%E5%86%99/100%25.txt" },
      '"100%25.txt","/drive/root:/Holiday 2023/写/100%25.txt"',
    ],
    [
      "an undecodable sequence as it came",
      { name: "a.txt", path: "/drive/root:/caf%E9/a.txt" },
      '"/drive/root:/caf%E9/a.txt"',
    ],
    ["a time that is not a date", { last_modified: "yesterday" }, '"Invalid Date"'],
    ["no time", { last_modified: "" }, '"N/A"'],
  ])("%s", async (_label, over, expected) => {
    const text = await build(results([{ group_id: "g1", match_type: "name_size", files: [file("a", 3, over)] }]));
    expect(text).toContain(expected);
    // The line still has its seven fields: parsed back, the values come out unchanged.
    const line = text.slice(REPORT_HEADER.length + 1, -1);
    expect(parseCsvLine(line)).toHaveLength(7);
  });

  it("quotes the group id and match type with their quotes doubled", async () => {
    const text = await build(results([{ group_id: 'g"1', match_type: "a,b", files: [file("a")] }]));
    expect(text.split("\n")[1]!.startsWith('"g""1","a,b",')).toBe(true);
  });

  it("reports 42%, 83% and 100% for 1,200 files", async () => {
    const progress: number[] = [];
    const files = Array.from({ length: 1200 }, (_, i) => file(`f${i}`));
    await build(results([{ group_id: "g1", match_type: "name_size", files }]), progress);
    expect(progress).toEqual([42, 83, 100]);
  });

  it.each([
    ["after every chunk with no time slice", 0, 3],
    ["only at the end when every chunk fits in the slice", 60_000, 1],
  ])("yields to the event loop %s", async (_label, sliceMs, expected) => {
    let pauses = 0;
    const files = Array.from({ length: 1001 }, (_, i) => file(`f${i}`));
    await buildReport(results([{ group_id: "g", match_type: "hash", files }]), {
      formatDate: utc,
      sliceMs,
      pause: async () => {
        pauses += 1;
      },
    });
    expect(pauses).toBe(expected);
  });
});

// A minimal reader of one CSV record (quoted fields with doubled quotes, bare fields).
function parseCsvLine(line: string): string[] {
  const fields: string[] = [];
  let i = 0;
  while (i <= line.length) {
    if (line[i] === '"') {
      let value = "";
      i += 1;
      for (;;) {
        if (line[i] === '"' && line[i + 1] === '"') {
          value += '"';
          i += 2;
        } else if (line[i] === '"') {
          i += 1;
          break;
        } else {
          value += line[i];
          i += 1;
        }
      }
      fields.push(value);
    } else {
      const end = line.indexOf(",", i);
      fields.push(line.slice(i, end < 0 ? line.length : end));
      i = end < 0 ? line.length : end;
    }
    i += 1;
  }
  return fields;
}

describe("buildReport in pieces", () => {
  it.each([
    ["in one piece when it is short", 1_000_000, 1],
    ["in pieces of at least the piece size, the last shorter", 20_000, 4],
  ])("hands the text out %s; the pieces joined are the whole text", async (_label, pieceSize, count) => {
    const files = Array.from({ length: 1200 }, (_, i) => file(`f${i}`, i, { name: `Ärger ${i}.txt` }));
    const report = results([{ group_id: "g1", match_type: "hash", files }]);
    const whole = await build(report);
    const pieces: string[] = [];
    const answer = await buildReport(report, {
      formatDate: utc,
      pause: async () => {},
      chunkSize: 100,
      pieceSize,
      onPiece: (piece) => {
        pieces.push(piece);
      },
    });
    expect(answer).toBe("");
    expect(pieces.join("")).toBe(whole);
    expect(pieces).toHaveLength(count);
    expect(pieces.slice(0, -1).every((piece) => piece.length >= pieceSize)).toBe(true);
  });
});

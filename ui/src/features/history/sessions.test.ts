import { describe, expect, it } from "vitest";
import type { DriveInfo, RemovalRecord } from "@/lib/bridge";
import { driveInfo, removalRecord } from "@/test/records";
import {
  groupSessions,
  outcomeText,
  recycleBinOf,
  recycleBinUrl,
  restorable,
  sameDrive,
  sessionSummary,
} from "./sessions";

// File a of /A, 100 bytes, unless told otherwise.
const record = (over: Partial<RemovalRecord>) =>
  removalRecord("a", { name: "a.jpg", path: "/drive/root:/A/a.jpg", size: 100, ...over });
const drive = (over: Partial<DriveInfo> = {}) => driveInfo({ drive_id: "d1", ...over });

const WORK = "https://contoso-my.sharepoint.com/personal/ada_contoso_com/Documents";

describe("groupSessions", () => {
  it("groups lines by their removal, the newest removal first, a restore staying in its removal", () => {
    const sessions = groupSessions([
      // Newest first, as the journal answers: b's restore is the newest line.
      record({ id: "b", path: "/drive/root:/B/b.jpg", outcome: "restored", time: "2026-01-03T08:00:00Z" }),
      record({ id: "z", session: "s2", session_time: "2026-01-02T11:00:00Z", mode: "permanent", size: 7 }),
      record({ id: "c", path: "/drive/root:/A/c.jpg", outcome: "failed", reason: "Changed since the scan." }),
      record({ id: "a" }),
    ]);
    expect(sessions.map((s) => [s.key, s.time, s.mode])).toEqual([
      ["s2", "2026-01-02T11:00:00Z", "permanent"],
      ["s1", "2026-01-02T10:00:00Z", "bin"],
    ]);
    const [, first] = sessions;
    expect(first!.files.map((f) => f.id)).toEqual(["a", "c", "b"]);
    expect([first!.removed, first!.restored, first!.failed, first!.freed]).toEqual([2, 1, 1, 100]);
    expect(sessionSummary(first!)).toBe("2 files · 100 B freed · 1 restored · 1 not removed");
    expect(sessionSummary(sessions[0]!)).toBe("1 file · 7 B freed");
  });

  it("tells lines without a session apart by mode, drive and second, dated by their removal", () => {
    const old = { session: null, session_time: null };
    const sessions = groupSessions([
      record({ ...old, id: "r", outcome: "restored", time: "2026-01-05T00:00:00Z" }),
      record({ ...old, id: "p", mode: "permanent", time: "2026-01-01T09:00:00Z" }),
      record({ ...old, id: "q", time: "2026-01-01T09:00:00Z" }),
      record({ ...old, id: "s", time: "2026-01-01T09:00:00Z" }),
    ]);
    expect(sessions.map((s) => [s.time, s.files.map((f) => f.id).join("")])).toEqual([
      ["2026-01-05T00:00:00Z", "r"],
      ["2026-01-01T09:00:00Z", "p"],
      ["2026-01-01T09:00:00Z", "qs"],
    ]);
  });

  it("has no removal without lines", () => {
    expect(groupSessions([])).toEqual([]);
  });
});

describe("a line's outcome", () => {
  it.each([
    { line: record({}), text: "In the recycle bin" },
    { line: record({ mode: "permanent" }), text: "Deleted permanently" },
    { line: record({ outcome: "restored" }), text: "Restored" },
    {
      line: record({ outcome: "failed", reason: "Changed since the scan." }),
      text: "Not removed: Changed since the scan.",
    },
  ])("$text", ({ line, text }) => {
    expect(outcomeText(line)).toBe(text);
  });
});

describe("restorable", () => {
  it.each([
    { case: "a binned file of the signed-in personal drive", line: record({}), current: drive(), expected: true },
    {
      case: "its drive id in another letter case",
      line: record({ drive_id: "d1" }),
      current: drive({ drive_id: "D1" }),
      expected: true,
    },
    { case: "a file deleted permanently", line: record({ mode: "permanent" }), current: drive(), expected: false },
    { case: "a file restored already", line: record({ outcome: "restored" }), current: drive(), expected: false },
    { case: "a file not removed", line: record({ outcome: "failed" }), current: drive(), expected: false },
    { case: "another account's drive", line: record({ drive_id: "D2" }), current: drive(), expected: false },
    {
      case: "a work drive",
      line: record({ drive_type: "business" }),
      current: drive({ drive_type: "business" }),
      expected: false,
    },
    { case: "a drive not known yet", line: record({}), current: null, expected: false },
    {
      case: "a line without a drive",
      line: record({ drive_id: "" }),
      current: drive({ drive_id: "" }),
      expected: false,
    },
  ])("$case: $expected", ({ line, current, expected }) => {
    expect(restorable(line, current)).toBe(expected);
  });

  it("compares drives without regard to letter case", () => {
    expect(sameDrive("ABC!1", drive({ drive_id: "abc!1" }))).toBe(true);
  });
});

describe("recycleBinUrl", () => {
  it.each([
    {
      webUrl: WORK,
      expected: "https://contoso-my.sharepoint.com/personal/ada_contoso_com/_layouts/15/RecycleBin.aspx",
    },
    {
      webUrl: "https://contoso.sharepoint.com/sites/Team%20A/Shared%20Documents?x=1#y",
      expected: "https://contoso.sharepoint.com/sites/Team%20A/_layouts/15/RecycleBin.aspx",
    },
    {
      webUrl: "https://fabrikam-my.sharepoint.us/personal/u/Documents",
      expected: "https://fabrikam-my.sharepoint.us/personal/u/_layouts/15/RecycleBin.aspx",
    },
    {
      webUrl: "https://CONTOSO-my.SharePoint.com/personal/u/Documents/",
      expected: "https://contoso-my.sharepoint.com/personal/u/_layouts/15/RecycleBin.aspx",
    },
    { webUrl: "http://contoso-my.sharepoint.com/personal/u/Documents", expected: null },
    { webUrl: "https://contoso-my.sharepoint.com.example.net/personal/u/Documents", expected: null },
    { webUrl: "https://sharepoint.com/personal/u/Documents", expected: null },
    { webUrl: "https://evil.example/x.sharepoint.com/Documents", expected: null },
    { webUrl: "https://user:pass@contoso-my.sharepoint.com/personal/u/Documents", expected: null },
    { webUrl: "https://contoso-my.sharepoint.com:8443/personal/u/Documents", expected: null },
    { webUrl: "javascript:alert(1)//.sharepoint.com", expected: null },
    { webUrl: "https://onedrive.live.com/?id=root", expected: null },
    { webUrl: "not a url", expected: null },
    { webUrl: null, expected: null },
  ])("$webUrl", ({ webUrl, expected }) => {
    expect(recycleBinUrl(webUrl)).toBe(expected);
  });
});

describe("recycleBinOf", () => {
  const work = drive({ drive_type: "business", drive_id: "b!W", web_url: WORK });
  const binned = groupSessions([record({ drive_type: "business", drive_id: "b!w" })])[0]!;

  it.each([
    { case: "a removal into the signed-in work drive's bin", session: binned, current: work, opens: true },
    { case: "another work drive", session: binned, current: { ...work, drive_id: "b!X" }, opens: false },
    {
      case: "a work drive whose address is not SharePoint's",
      session: binned,
      current: { ...work, web_url: "https://example.com/x/Documents" },
      opens: false,
    },
    {
      case: "a removal for good",
      session: groupSessions([record({ drive_type: "business", drive_id: "b!w", mode: "permanent" })])[0]!,
      current: work,
      opens: false,
    },
    {
      case: "a removal whose files all came back",
      session: groupSessions([record({ drive_type: "business", drive_id: "b!w", outcome: "restored" })])[0]!,
      current: work,
      opens: false,
    },
    {
      case: "a personal drive",
      session: groupSessions([record({})])[0]!,
      current: drive({ web_url: WORK }),
      opens: false,
    },
  ])("$case", ({ session, current, opens }) => {
    expect(recycleBinOf(session, current)).toBe(
      opens ? "https://contoso-my.sharepoint.com/personal/ada_contoso_com/_layouts/15/RecycleBin.aspx" : null,
    );
  });
});

import { describe, expect, it, vi } from "vitest";
import type { DuplicateGroup, ScanResult } from "@/lib/bridge";
import { deferred } from "@/test/fakeTransport";
import { createScanner, type ScanMode, type Scanner } from "./scanner";

const file = (id: string, size = 10) => ({
  id,
  name: id,
  size,
  path: "/",
  last_modified: "",
  mime_type: "",
  download_url: null,
  hash: null,
});
const group = (n: number, ...ids: string[]): DuplicateGroup => ({
  group_id: `group-${n}`,
  match_type: "name_size",
  files: ids.map((id) => file(id)),
});
const answer = (groups: DuplicateGroup[], files = 9): ScanResult => ({
  total_files_scanned: files,
  duplicate_groups: groups,
  total_duplicates: groups.reduce((sum, g) => sum + g.files.length - 1, 0),
  wasted_space: groups.reduce((sum, g) => sum + (g.files.length - 1) * 10, 0),
  scan_mode: "quick",
  skipped_folders: 0,
});

function setup() {
  const scans: Array<{
    mode: ScanMode;
    token: string;
    ids: string[];
    answer: ReturnType<typeof deferred<ScanResult>>;
  }> = [];
  const timers = new Set<() => void>();
  const deps = {
    scan: vi.fn((mode: ScanMode, token: string, ids: string[]) => {
      const d = deferred<ScanResult>();
      scans.push({ mode, token, ids, answer: d });
      return d.promise;
    }),
    cancel: vi.fn(() => Promise.resolve(null)),
    alert: vi.fn(),
    every: vi.fn((_ms: number, tick: () => void) => {
      timers.add(tick);
      return () => timers.delete(tick);
    }),
  };
  const scanner = createScanner(deps);
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  const ids = () => scanner.getState().scanResults?.duplicate_groups.map((g) => g.files.map((f) => f.id).join(""));
  return { scanner, deps, scans, timers, settle, ids };
}

describe("the scanner", () => {
  it("starts with an empty live result and sends the ids in the order given", () => {
    const { scanner, scans, timers } = setup();
    expect(scanner.start("deep", "tok", ["b", "a", "root"])).toBe(true);
    expect(scans.map(({ mode, token, ids }) => ({ mode, token, ids }))).toEqual([
      { mode: "deep", token: "tok", ids: ["b", "a", "root"] },
    ]);
    const state = scanner.getState();
    expect(state).toMatchObject({ isScanning: true, isCancelling: false, activeScanMode: "deep", scanProgress: null });
    expect(state.scanResults).toMatchObject({ total_files_scanned: 0, duplicate_groups: [], scan_mode: "deep" });
    expect(timers.size).toBe(1);
  });

  it.each([
    { case: "no token", token: null },
    { case: "an empty token", token: "" },
  ])("does nothing with $case", ({ token }) => {
    const { scanner, deps } = setup();
    expect(scanner.start("quick", token, ["a"])).toBe(false);
    expect(deps.scan).not.toHaveBeenCalled();
    expect(scanner.getState().scanResults).toBeNull();
  });

  it("refuses a second start while a scan runs", () => {
    const { scanner, deps } = setup();
    scanner.start("quick", "tok", ["a"]);
    scanner.found(group(1, "a", "b"));
    expect(scanner.start("deep", "tok", ["b"])).toBe(false);
    expect(deps.scan).toHaveBeenCalledTimes(1);
    expect(scanner.getState().activeScanMode).toBe("quick");
  });

  it("merges streamed groups on the timer's tick, not before", () => {
    const { scanner, timers, ids } = setup();
    scanner.start("quick", "tok", ["a"]);
    scanner.found(group(1, "a", "b"));
    scanner.updated(group(1, "a", "b", "c"));
    expect(ids()).toEqual([]);
    timers.forEach((tick) => tick());
    expect(ids()).toEqual(["abc"]);
    expect(scanner.getState().scanResults?.total_duplicates).toBe(2);
  });

  it("takes the progress at once and shows its count as the files analysed", () => {
    const { scanner } = setup();
    scanner.start("quick", "tok", ["a"]);
    scanner.progress({ current: 150, total: 0, phase: "listing", message: "Scanning... Found 150 files" });
    expect(scanner.getState().scanProgress?.current).toBe(150);
    expect(scanner.getState().scanResults?.total_files_scanned).toBe(150);
  });

  it("replaces the streamed groups with the answer and drops events that come after it", async () => {
    const { scanner, scans, timers, settle, ids } = setup();
    scanner.start("quick", "tok", ["a"]);
    scanner.found(group(1, "a", "b"));
    scans[0].answer.resolve(answer([group(2, "x", "y"), group(1, "a", "b")]));
    await settle();
    expect(ids()).toEqual(["xy", "ab"]);
    expect(scanner.getState()).toMatchObject({ isScanning: false, isCancelling: false });
    expect(timers.size).toBe(0);

    scanner.found(group(3, "p", "q"));
    scanner.progress({ current: 1, total: 0, phase: "listing", message: "late" });
    scanner.tick();
    expect(ids()).toEqual(["xy", "ab"]);
    expect(scanner.getState().scanProgress).toBeNull();
  });

  it("drops events while no scan runs", () => {
    const { scanner } = setup();
    scanner.found(group(1, "a", "b"));
    scanner.start("quick", "tok", ["a"]);
    scanner.tick();
    expect(scanner.getState().scanResults?.duplicate_groups).toEqual([]);
  });

  it("leaves removed files out of later merges, the answer and its totals", async () => {
    const { scanner, scans, settle, ids } = setup();
    scanner.start("quick", "tok", ["a"]);
    scanner.found(group(1, "a", "b", "c"));
    scanner.tick();
    scanner.removed(["b"]);
    expect(ids()).toEqual(["ac"]);
    expect(scanner.getState().scanResults?.total_duplicates).toBe(1);

    scanner.updated(group(1, "a", "b", "c", "d"));
    scanner.tick();
    expect(ids()).toEqual(["acd"]);
    expect(scanner.getState().scanResults).toMatchObject({ total_duplicates: 2, wasted_space: 20 });

    scans[0].answer.resolve(answer([group(1, "a", "b", "c", "d"), group(2, "x", "y")]));
    await settle();
    expect(ids()).toEqual(["acd", "xy"]);
    expect(scanner.getState().scanResults).toMatchObject({ total_duplicates: 3, wasted_space: 30 });
  });

  it("forgets the removed files when the next scan starts", async () => {
    const { scanner, scans, settle, ids } = setup();
    scanner.start("quick", "tok", ["a"]);
    scanner.removed(["b"]);
    scans[0].answer.resolve(answer([]));
    await settle();
    scanner.start("quick", "tok", ["a"]);
    scans[1].answer.resolve(answer([group(1, "a", "b")]));
    await settle();
    expect(ids()).toEqual(["ab"]);
  });

  it.each([
    {
      case: "a restored file goes back to its place in a group still listed",
      listed: [group(1, "a", "b", "c")],
      removals: [["b"]],
      restored: ["b"],
      expected: ["abc"],
    },
    {
      case: "a group that had gone comes back at its old place",
      listed: [group(1, "a", "b"), group(2, "x", "y"), group(3, "p", "q")],
      removals: [["y"]],
      restored: ["y"],
      expected: ["ab", "xy", "pq"],
    },
    {
      case: "files of two removals come back in their listed order, the rest stays out",
      listed: [group(1, "a", "b", "c", "d")],
      removals: [["b"], ["c", "d"]],
      restored: ["c", "b"],
      expected: ["abc"],
    },
    {
      case: "only the ids restored come back",
      listed: [group(1, "a", "b", "c"), group(2, "x", "y")],
      removals: [["b", "c", "y"]],
      restored: ["c"],
      expected: ["ac"],
    },
    {
      case: "an id not removed since the scan started changes nothing",
      listed: [group(1, "a", "b")],
      removals: [],
      restored: ["zz", "a"],
      expected: ["ab"],
    },
    {
      case: "a group with one file back stays out",
      listed: [group(1, "a", "b"), group(2, "x", "y")],
      removals: [["b"], ["a"]],
      restored: ["b"],
      expected: ["xy"],
    },
  ])("restored: $case", async ({ listed, removals, restored, expected }) => {
    const { scanner, scans, settle, ids } = setup();
    scanner.start("quick", "tok", ["root"]);
    scans[0].answer.resolve(answer(listed));
    await settle();
    removals.forEach((batch) => scanner.removed(batch));
    scanner.restored(restored);
    expect(ids()).toEqual(expected);
    // The totals are those of the groups listed: each group's copies at its first file's size.
    const copies = expected.reduce((sum, text) => sum + text.length - 1, 0);
    expect(scanner.getState().scanResults).toMatchObject({ total_duplicates: copies, wasted_space: copies * 10 });
  });

  it("takes a restored file again in later merges and the answer, but not once the next scan started", async () => {
    const { scanner, scans, settle, ids } = setup();
    scanner.start("quick", "tok", ["a"]);
    scanner.found(group(1, "a", "b", "c"));
    scanner.tick();
    scanner.removed(["b"]);
    scanner.restored(["b"]);
    scanner.updated(group(1, "a", "b", "c", "d"));
    scanner.tick();
    expect(ids()).toEqual(["abcd"]);
    scans[0].answer.resolve(answer([group(1, "a", "b", "c", "d")]));
    await settle();
    expect(ids()).toEqual(["abcd"]);

    scanner.removed(["d"]);
    scanner.start("quick", "tok", ["a"]);
    scans[1].answer.resolve(answer([group(2, "x", "y")]));
    await settle();
    scanner.restored(["d"]);
    expect(ids()).toEqual(["xy"]);
  });

  it("keeps what streamed, pending groups included, when the scan fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { scanner, scans, deps, settle, ids } = setup();
    scanner.start("quick", "tok", ["a"]);
    scanner.found(group(1, "a", "b"));
    scanner.tick();
    scanner.found(group(2, "c", "d"));
    scans[0].answer.reject("Processor failed: boom");
    await settle();
    expect(deps.alert).toHaveBeenCalledWith("Scan failed: Processor failed: boom");
    expect(ids()).toEqual(["ab", "cd"]);
    expect(scanner.getState()).toMatchObject({ isScanning: false, isCancelling: false });
  });

  it("cancels once, and reads cancelling until the scan answers", async () => {
    const { scanner, scans, deps, settle } = setup();
    scanner.cancel();
    expect(deps.cancel).not.toHaveBeenCalled();
    scanner.start("quick", "tok", ["a"]);
    scanner.cancel();
    scanner.cancel();
    expect(deps.cancel).toHaveBeenCalledTimes(1);
    expect(scanner.getState().isCancelling).toBe(true);
    scans[0].answer.resolve(answer([group(1, "a", "b")]));
    await settle();
    expect(scanner.getState()).toMatchObject({ isScanning: false, isCancelling: false });
  });

  it("logs a failed cancel and keeps cancelling", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const { scanner, deps, settle } = setup();
    deps.cancel.mockImplementation(() => Promise.reject("no"));
    scanner.start("quick", "tok", ["a"]);
    scanner.cancel();
    await settle();
    expect(log).toHaveBeenCalledWith("Failed to cancel scan", "no");
    expect(scanner.getState().isCancelling).toBe(true);
  });

  it("on sign-out cancels the scan and drops its events and answer", async () => {
    const { scanner, scans, deps, settle } = setup();
    scanner.start("quick", "tok", ["a"]);
    scanner.found(group(1, "a", "b"));
    scanner.signOut();
    expect(deps.cancel).toHaveBeenCalledTimes(1);
    expect(scanner.getState()).toMatchObject({ scanResults: null, isScanning: true, isCancelling: true });

    scanner.found(group(2, "c", "d"));
    scanner.tick();
    // The old scan still runs in the core: a new one would clear its cancel flag.
    expect(scanner.start("quick", "tok2", ["a"])).toBe(false);

    scans[0].answer.resolve(answer([group(1, "a", "b")]));
    await settle();
    expect(scanner.getState()).toMatchObject({ scanResults: null, isScanning: false, isCancelling: false });

    expect(scanner.start("deep", "tok2", ["z"])).toBe(true);
    scans[1].answer.resolve(answer([]));
    await settle();
    expect(scanner.getState().scanResults?.duplicate_groups).toEqual([]);
  });

  it("on sign-out drops a failure of the old scan without an alert", async () => {
    const { scanner, scans, deps, settle } = setup();
    scanner.start("quick", "tok", ["a"]);
    scanner.signOut();
    scans[0].answer.reject("Unauthorized");
    await settle();
    expect(deps.alert).not.toHaveBeenCalled();
    expect(scanner.getState().scanResults).toBeNull();
  });

  it("signing out with no scan running sends nothing", () => {
    const { scanner, deps } = setup();
    scanner.signOut();
    expect(deps.cancel).not.toHaveBeenCalled();
    expect(scanner.getState()).toMatchObject({ isScanning: false, isCancelling: false });
  });

  it.each<[string, boolean, "answer" | "fail", unknown, { stopped: boolean; suspect: number; alerts: number }]>([
    ["answered in full", false, "answer", answer([]), { stopped: false, suspect: 0, alerts: 0 }],
    ["answered after Stop Scan", true, "answer", answer([]), { stopped: true, suspect: 0, alerts: 0 }],
    [
      "answered with folders it could not read",
      false,
      "answer",
      { ...answer([]), skipped_folders: 2 },
      { stopped: false, suspect: 1, alerts: 0 },
    ],
    ["failed as unauthorized: no alert", false, "fail", "Unauthorized", { stopped: false, suspect: 1, alerts: 0 }],
    ["failed otherwise: the alert", false, "fail", "Listing failed: boom", { stopped: false, suspect: 0, alerts: 1 }],
    ["failed after Stop Scan", true, "fail", "Listing failed: boom", { stopped: true, suspect: 0, alerts: 1 }],
  ])("a scan %s", async (_label, stop, outcome, value, expected) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { scanner, scans, deps, settle } = setup();
    scanner.start("quick", "tok", ["root"]);
    if (stop) scanner.cancel();
    if (outcome === "answer") scans[0]!.answer.resolve(value as ScanResult);
    else scans[0]!.answer.reject(value);
    await settle();
    const state = scanner.getState();
    expect({ stopped: state.stopped, suspect: state.sessionSuspect, alerts: deps.alert.mock.calls.length }).toEqual(
      expected,
    );
    // The next scan starts with neither mark.
    scanner.start("quick", "tok", ["root"]);
    expect(scanner.getState().stopped).toBe(false);
  });

  const FROM = "2026-12-16T04:05:06Z";

  it("shows a stored result as a finished scan's, marked with its time; removals and restores work on it", () => {
    const { scanner, deps, ids } = setup();
    expect(scanner.show(answer([group(1, "a", "b", "c"), group(2, "x", "y")]), FROM)).toBe(true);
    expect(deps.scan).not.toHaveBeenCalled();
    expect(scanner.getState()).toMatchObject({ isScanning: false, stopped: false, shownFrom: FROM });
    expect(ids()).toEqual(["abc", "xy"]);
    scanner.removed(["b", "y"]);
    expect(ids()).toEqual(["ac"]);
    expect(scanner.getState().scanResults).toMatchObject({ total_duplicates: 1, wasted_space: 10 });
    scanner.restored(["y"]);
    expect(ids()).toEqual(["ac", "xy"]);
    expect(scanner.getState().shownFrom).toBe(FROM);
  });

  it("forgets the result shown before: its removals and its stop", async () => {
    const { scanner, scans, settle, ids } = setup();
    scanner.start("quick", "tok", ["a"]);
    scanner.cancel();
    scans[0].answer.resolve(answer([group(1, "a", "b")]));
    await settle();
    expect(scanner.getState().stopped).toBe(true);
    scanner.removed(["b"]);
    scanner.show(answer([group(1, "a", "b", "c")]), FROM);
    expect(ids()).toEqual(["abc"]);
    // "b" left the earlier result, not this one: a restore has nothing to put back here.
    scanner.restored(["b"]);
    expect(ids()).toEqual(["abc"]);
    expect(scanner.getState().stopped).toBe(false);
  });

  it.each([
    { case: "a new scan starts", after: (scanner: Scanner) => scanner.start("deep", "tok", ["root"]) },
    { case: "the user signs out", after: (scanner: Scanner) => scanner.signOut() },
  ])("drops the stored result's mark when $case", ({ after }) => {
    const { scanner } = setup();
    scanner.show(answer([group(1, "a", "b")]), FROM);
    after(scanner);
    expect(scanner.getState().shownFrom).toBeNull();
  });

  it.each([
    { case: "a scan runs", before: (scanner: Scanner) => scanner.start("quick", "tok", ["a"]) },
    {
      case: "a scan cancelled by a sign-out has not answered",
      before: (scanner: Scanner) => (scanner.start("quick", "tok", ["a"]), scanner.signOut()),
    },
  ])("refuses a stored result while $case", ({ before }) => {
    const { scanner } = setup();
    before(scanner);
    const state = scanner.getState();
    expect(scanner.show(answer([group(1, "a", "b")]), FROM)).toBe(false);
    expect(scanner.getState()).toBe(state);
  });
  it("splits a group by a content check's outcome and forgets what was proven when the next scan starts", async () => {
    const { scanner, scans, settle, ids } = setup();
    scanner.start("quick", "tok", ["root"]);
    scans[0]!.answer.resolve(answer([group(1, "a", "b", "c", "d"), group(2, "x", "y")]));
    await settle();
    scanner.contentChecked({
      group_id: "group-1",
      same: [
        ["a", "c"],
        ["b", "d"],
      ],
      unproven: [],
    });
    expect(ids()).toEqual(["ac", "bd", "xy"]);
    const state = scanner.getState();
    expect(state.scanResults?.duplicate_groups.map((g) => g.group_id)).toEqual(["group-1", "group-1-2", "group-2"]);
    expect([...state.proof.keys()]).toEqual(["group-1", "group-1-2"]);
    expect(state.scanResults).toMatchObject({ total_duplicates: 3, wasted_space: 30 });

    scanner.start("quick", "tok", ["root"]);
    expect(scanner.getState().proof.size).toBe(0);
  });
});

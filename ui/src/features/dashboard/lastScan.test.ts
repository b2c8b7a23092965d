import { describe, expect, it, vi } from "vitest";
import type { LastScan, ScanResult } from "@/lib/bridge";
import { deferred } from "@/test/fakeTransport";
import { createLastScanStore, lastScanLine, scanTimeText, storedResultMark } from "./lastScan";

const UTC = { timeZone: "UTC" };

const result: ScanResult = {
  total_files_scanned: 4,
  duplicate_groups: [],
  total_duplicates: 0,
  wasted_space: 0,
  scan_mode: "deep",
  skipped_folders: 0,
};
const stored = (groups: number, over: Partial<LastScan> = {}): LastScan => ({
  scanned_at: "2026-12-16T04:05:06Z",
  scan_mode: "deep",
  duplicate_groups: groups,
  ...over,
});

describe("the last scan's texts", () => {
  it.each([
    { locale: "en-US", timeZone: "UTC", text: "Dec 16, 2026, 4:05 AM" },
    { locale: "en-GB", timeZone: "UTC", text: "16 Dec 2026, 04:05" },
    { locale: "de-DE", timeZone: "UTC", text: "16.12.2026, 04:05" },
    // The core's time is UTC: a user an hour east of it reads the next hour.
    { locale: "en-GB", timeZone: "Europe/Berlin", text: "16 Dec 2026, 05:05" },
  ])("writes the time in $locale, $timeZone: $text", ({ locale, timeZone, text }) => {
    expect(scanTimeText("2026-12-16T04:05:06Z", { locale, timeZone })).toBe(text);
  });

  it.each(["", "yesterday"])("shows %j, which is no time, as it came", (scannedAt) => {
    expect(scanTimeText(scannedAt, { locale: "en-GB", ...UTC })).toBe(scannedAt);
  });

  it.each([
    { groups: 0, text: "Last scan: 16 Dec 2026, 04:05 · 0 duplicate groups" },
    { groups: 1, text: "Last scan: 16 Dec 2026, 04:05 · 1 duplicate group" },
    { groups: 2, text: "Last scan: 16 Dec 2026, 04:05 · 2 duplicate groups" },
    { groups: 12_345, text: "Last scan: 16 Dec 2026, 04:05 · 12,345 duplicate groups" },
  ])("the dashboard's line for $groups groups", ({ groups, text }) => {
    expect(lastScanLine(stored(groups), { locale: "en-GB", ...UTC })).toBe(text);
  });

  it("marks a stored result with its time", () => {
    expect(storedResultMark("2026-12-16T04:05:06Z", { locale: "en-US", ...UTC })).toBe("From Dec 16, 2026, 4:05 AM");
  });
});

function setup() {
  const asked: Array<ReturnType<typeof deferred<LastScan | null>>> = [];
  const deps = {
    get: vi.fn(() => {
      const answer = deferred<LastScan | null>();
      asked.push(answer);
      return answer.promise;
    }),
    open: vi.fn<(token: string) => Promise<LastScan | null>>(),
    forget: vi.fn<(token: string) => Promise<unknown>>(() => Promise.resolve(null)),
  };
  const store = createLastScanStore(deps);
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { store, deps, asked, settle };
}

describe("the last scan's store", () => {
  it("shows the core's answer without a result it may carry, and asks with the token", async () => {
    const { store, deps, asked, settle } = setup();
    const seen: Array<LastScan | null> = [];
    store.subscribe(() => seen.push(store.getState().last));
    store.ask("T");
    expect(deps.get).toHaveBeenCalledWith("T");
    asked[0]!.resolve(stored(3, { result }));
    await settle();
    expect(store.getState().last).toEqual(stored(3));
    expect(seen).toEqual([stored(3)]);
  });

  it.each([
    { case: "answers none", settle: (a: ReturnType<typeof deferred<LastScan | null>>) => a.resolve(null) },
    { case: "fails (no index)", settle: (a: ReturnType<typeof deferred<LastScan | null>>) => a.reject("no drive") },
  ])("has no line when the core $case", async ({ settle: answer }) => {
    const { store, asked, settle } = setup();
    store.ask("T");
    asked[0]!.resolve(stored(3));
    await settle();
    store.ask("T");
    answer(asked[1]!);
    await settle();
    expect(store.getState().last).toBeNull();
  });

  it("takes only the latest question's answer", async () => {
    const { store, asked, settle } = setup();
    store.ask("T");
    store.ask("T");
    asked[1]!.resolve(stored(2));
    asked[0]!.resolve(stored(7));
    await settle();
    expect(store.getState().last).toEqual(stored(2));
  });

  it("forgets the line once the core has forgotten, and a question asked before cannot bring it back", async () => {
    const { store, deps, asked, settle } = setup();
    store.ask("T");
    asked[0]!.resolve(stored(3));
    await settle();
    store.ask("T");
    const done = deferred<unknown>();
    deps.forget.mockReturnValueOnce(done.promise);
    const forgetting = store.forget("T");
    expect(deps.forget).toHaveBeenCalledWith("T");
    expect(store.getState().last).toEqual(stored(3));
    done.resolve(null);
    await forgetting;
    expect(store.getState().last).toBeNull();
    asked[1]!.resolve(stored(3));
    await settle();
    expect(store.getState().last).toBeNull();
  });

  it("keeps the line when forgetting fails", async () => {
    const { store, deps, asked, settle } = setup();
    store.ask("T");
    asked[0]!.resolve(stored(3));
    await settle();
    deps.forget.mockRejectedValueOnce("cannot delete");
    await expect(store.forget("T")).rejects.toBe("cannot delete");
    expect(store.getState().last).toEqual(stored(3));
  });

  it("opens the stored result: busy while the core reads it, and the line follows its answer", async () => {
    const { store, deps } = setup();
    const answer = deferred<LastScan | null>();
    deps.open.mockReturnValueOnce(answer.promise);
    const opening = store.open("T");
    expect(deps.open).toHaveBeenCalledWith("T");
    expect(store.getState().opening).toBe(true);
    answer.resolve(stored(1, { result }));
    expect(await opening).toEqual(stored(1, { result }));
    expect(store.getState()).toEqual({ last: stored(1), opening: false });
  });

  it.each([
    { case: "none is stored any more", answer: null, line: null },
    // An answer without a result is no result to show, but still the line.
    { case: "the answer has no result", answer: stored(2), line: stored(2) },
  ])("opens nothing when $case", async ({ answer, line }) => {
    const { store, deps } = setup();
    deps.open.mockResolvedValueOnce(answer);
    expect(await store.open("T")).toBeNull();
    expect(store.getState()).toEqual({ last: line, opening: false });
  });

  it.each([
    { case: "a sign-out", between: (store: ReturnType<typeof setup>["store"]) => store.reset() },
    { case: "a forget", between: (store: ReturnType<typeof setup>["store"]) => void store.forget("T") },
  ])("drops an opened result that comes after $case", async ({ between }) => {
    const { store, deps, settle } = setup();
    const answer = deferred<LastScan | null>();
    deps.open.mockReturnValueOnce(answer.promise);
    const opening = store.open("T");
    between(store);
    await settle();
    answer.resolve(stored(1, { result }));
    expect(await opening).toBeNull();
    expect(store.getState()).toEqual({ last: null, opening: false });
  });

  it("lets an opened result through a question asked meanwhile", async () => {
    const { store, deps, asked, settle } = setup();
    const answer = deferred<LastScan | null>();
    deps.open.mockReturnValueOnce(answer.promise);
    const opening = store.open("T");
    store.ask("T");
    answer.resolve(stored(1, { result }));
    expect(await opening).toEqual(stored(1, { result }));
    asked[0]!.resolve(stored(1));
    await settle();
    expect(store.getState().last).toEqual(stored(1));
  });

  it("rejects a failed open and is no longer busy", async () => {
    const { store, deps } = setup();
    deps.open.mockRejectedValueOnce(new Error("database is locked"));
    await expect(store.open("T")).rejects.toThrow("database is locked");
    expect(store.getState().opening).toBe(false);
  });

  it("forgets the line at sign-out and drops the answer still to come", async () => {
    const { store, asked, settle } = setup();
    store.ask("T");
    asked[0]!.resolve(stored(3));
    await settle();
    store.ask("T");
    store.reset();
    expect(store.getState().last).toBeNull();
    asked[1]!.resolve(stored(3));
    await settle();
    expect(store.getState().last).toBeNull();
  });
});

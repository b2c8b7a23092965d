import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MessageLine } from "@/components/MessageLine";
import type { RemovalRecord } from "@/lib/bridge";
import { deferred, installFakeTransport } from "@/test/fakeTransport";
import { removalRecord } from "@/test/records";
import { binnedOnPersonalDrive, restoreMessage, UNDO_MS } from "./undo";
import { undoAction, useRemoval } from "./useRemoval";
import { useRestore } from "./useRestore";

const line = removalRecord;

describe("restoreMessage", () => {
  it.each([
    { sent: 2, restored: 2, text: "Restored 2 files." },
    { sent: 1200, restored: 1200, text: "Restored 1,200 files." },
    { sent: 3, restored: 1, text: "Error: 2 of 3 files could not be restored." },
    { sent: 2, restored: 0, text: "Error: 2 of 2 files could not be restored." },
  ])("$sent sent, $restored restored", ({ sent, restored, text }) => {
    expect(restoreMessage(sent, restored)).toBe(text);
  });
});

describe("binnedOnPersonalDrive", () => {
  const removed = new Set(["a2", "a3"]);
  it.each([
    { case: "both in a personal drive's bin", lines: [line("a3"), line("a2")], expected: true },
    {
      case: "a line of another removal does not count",
      lines: [line("a3"), line("zz", { mode: "permanent" })],
      expected: true,
    },
    { case: "a work drive", lines: [line("a3", { drive_type: "business" })], expected: false },
    { case: "a drive the removal could not name", lines: [line("a3", { drive_type: "" })], expected: false },
    { case: "removed for good", lines: [line("a3", { mode: "permanent" })], expected: false },
    { case: "no line of the removal", lines: [line("zz")], expected: false },
    { case: "no line at all", lines: [], expected: false },
  ])("$case", ({ lines, expected }) => {
    expect(binnedOnPersonalDrive(lines, removed)).toBe(expected);
  });
});

// The removal and the restore wired as the page's root wires them, with the message line.
function mount() {
  const restoredSeen: string[][] = [];
  function Root() {
    const { restore } = useRestore({ token: "T", onRestored: (ids) => restoredSeen.push([...ids].sort()) });
    const removal = useRemoval({ token: "T", onRemoved: () => {}, restore });
    return (
      <div>
        {removal.deleteResult && (
          <MessageLine
            text={removal.deleteResult}
            action={undoAction(removal)}
            onClear={() => removal.setDeleteResult(null)}
          />
        )}
        <button type="button" onClick={() => void removal.onDelete(false, ["a2", "a3"])}>
          Bin
        </button>
        <button type="button" onClick={() => void removal.onDelete(true, ["a2", "a3"])}>
          Delete
        </button>
      </div>
    );
  }
  render(<Root />);
  return { restoredSeen };
}

const undoButton = () => screen.queryByRole("button", { name: "Undo" });
const click = (name: string) => act(async () => fireEvent.click(screen.getByRole("button", { name })));

describe("Undo", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("restores the binned files of a personal drive and says so; the restored ids go back", async () => {
    const fake = installFakeTransport({
      move_to_trash: (args) => args.fileIds,
      get_removal_history: () => [line("a3"), line("a2")],
      restore_items: (args) => args.fileIds,
    });
    const { restoredSeen } = mount();
    await click("Bin");
    expect(screen.getByRole("status").textContent).toContain("Success: Selected duplicates removed.");
    expect(undoButton()).not.toBeNull();
    // The removal's own lines: as many as it sent ids.
    expect(fake.callsOf("get_removal_history")[0]!.args).toEqual({ limit: 2 });

    await click("Undo");
    expect(fake.callsOf("restore_items")[0]!.args).toEqual({ token: "T", fileIds: ["a2", "a3"] });
    expect(restoredSeen).toEqual([["a2", "a3"]]);
    expect(screen.getByRole("status").textContent).toContain("Restored 2 files.");
    expect(undoButton()).toBeNull();
  });

  it("says how many could not be restored; only the restored ids go back", async () => {
    installFakeTransport({
      move_to_trash: (args) => args.fileIds,
      get_removal_history: () => [line("a3"), line("a2")],
      restore_items: () => ["a3", "not-asked"],
    });
    const { restoredSeen } = mount();
    await click("Bin");
    await click("Undo");
    expect(restoredSeen).toEqual([["a3"]]);
    expect(screen.getByRole("alert").textContent).toContain("Error: 1 of 2 files could not be restored.");
  });

  it("counts every file as not restored when the core fails", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    installFakeTransport({
      move_to_trash: (args) => args.fileIds,
      get_removal_history: () => [line("a3"), line("a2")],
      restore_items: () => {
        throw "Unauthorized";
      },
    });
    const { restoredSeen } = mount();
    await click("Bin");
    await click("Undo");
    expect(restoredSeen).toEqual([]);
    expect(screen.getByRole("alert").textContent).toContain("Error: 2 of 2 files could not be restored.");
    expect(log).toHaveBeenCalledWith("Restore failed:", "Unauthorized");
  });

  it.each([
    {
      case: "a work drive",
      journal: () => [line("a3", { drive_type: "business" }), line("a2", { drive_type: "business" })],
    },
    {
      case: "a journal that cannot be read",
      journal: () => {
        throw "Permission denied";
      },
    },
  ])("is not offered for $case", async ({ journal }) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    installFakeTransport({ move_to_trash: (args) => args.fileIds, get_removal_history: journal });
    mount();
    await click("Bin");
    expect(screen.getByRole("status").textContent).toContain("Success: Selected duplicates removed.");
    expect(undoButton()).toBeNull();
  });

  it("is not offered after a removal for good", async () => {
    const fake = installFakeTransport({
      delete_files: (args) => args.fileIds,
      get_removal_history: () => [line("a2")],
    });
    mount();
    await click("Delete");
    expect(screen.getByRole("status").textContent).toContain("deleted permanently");
    expect(undoButton()).toBeNull();
    expect(fake.callsOf("get_removal_history")).toEqual([]);
  });

  it("goes after a minute", async () => {
    vi.useFakeTimers();
    installFakeTransport({ move_to_trash: (args) => args.fileIds, get_removal_history: () => [line("a2")] });
    mount();
    await click("Bin");
    await act(async () => vi.advanceTimersByTime(UNDO_MS - 1));
    expect(undoButton()).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    expect(undoButton()).toBeNull();
    expect(screen.getByRole("status").textContent).toContain("Success: Selected duplicates removed.");
  });

  it("is not offered when the journal answers after the message changed", async () => {
    const answers = [deferred<RemovalRecord[]>(), deferred<RemovalRecord[]>()];
    let asked = 0;
    installFakeTransport({
      move_to_trash: (args) => args.fileIds,
      get_removal_history: () => answers[asked++]!.promise,
    });
    mount();
    await click("Bin");
    // A second removal replaces the message before the first one's journal lines are read.
    await click("Bin");
    await act(async () => answers[0]!.resolve([line("a2"), line("a3")]));
    expect(undoButton()).toBeNull();
    await act(async () => answers[1]!.resolve([line("a2"), line("a3")]));
    expect(undoButton()).not.toBeNull();
  });

  it("stays, disabled, while the restore runs, even past the minute", async () => {
    vi.useFakeTimers();
    const restore = deferred<string[]>();
    installFakeTransport({
      move_to_trash: (args) => args.fileIds,
      get_removal_history: () => [line("a2"), line("a3")],
      restore_items: () => restore.promise,
    });
    mount();
    await click("Bin");
    await click("Undo");
    await act(async () => vi.advanceTimersByTime(UNDO_MS));
    expect((undoButton() as HTMLButtonElement).disabled).toBe(true);
    await act(async () => restore.resolve(["a2", "a3"]));
    expect(screen.getByRole("status").textContent).toContain("Restored 2 files.");
  });
});

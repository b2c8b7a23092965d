import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useMemo, useState } from "react";
import { describe, expect, it, vi } from "vitest";
import type { ScanResult } from "@/lib/bridge";
import { deferred, installFakeTransport } from "@/test/fakeTransport";
import { CleanupFooter } from "./CleanupFooter";
import { MessageLine } from "@/components/MessageLine";
import { collectRemovalIds } from "./removal";
import { SelectBox } from "./SelectBox";
import { selectedIds, useSelectionOverrides } from "./selection";
import { group, results } from "./testData";
import { useRemoval } from "./useRemoval";

// The pieces wired as the page's root and the results screen wire them: results, overrides and the
// removal in the root; ticks, the message line and the footer on the screen. `filter` hides files
// whose id does not start with it, as the type filter or the search would.
function mount(initial: ScanResult, options: { token?: string | null } = {}) {
  const removedSeen: string[][] = [];
  let setFilterOutside!: (filter: string) => void;
  let showScreen!: (shown: boolean) => void;
  let resetOutside!: () => void;
  function Root() {
    const [scanResults, setScanResults] = useState<ScanResult | null>(initial);
    const [shown, setShown] = useState(true);
    showScreen = setShown;
    const selection = useSelectionOverrides();
    resetOutside = selection.reset;
    const removal = useRemoval({
      token: options.token === undefined ? "T" : options.token,
      setScanResults,
      onRemoved: (ids) => removedSeen.push([...ids].sort()),
    });
    return shown ? <Screen scanResults={scanResults} selection={selection} removal={removal} /> : <p>elsewhere</p>;
  }
  function Screen({
    scanResults,
    selection,
    removal,
  }: {
    scanResults: ScanResult | null;
    selection: ReturnType<typeof useSelectionOverrides>;
    removal: ReturnType<typeof useRemoval>;
  }) {
    const [filter, setFilter] = useState("");
    setFilterOutside = setFilter;
    const selected = useMemo(() => selectedIds(scanResults, selection.overrides), [scanResults, selection.overrides]);
    const listed = (scanResults?.duplicate_groups ?? [])
      .map((g) => ({ ...g, files: g.files.filter((f) => f.id.startsWith(filter)) }))
      .filter((g) => g.files.length >= 2);
    return (
      <div>
        <p data-testid="totals">
          {scanResults?.total_duplicates} / {scanResults?.wasted_space}
        </p>
        <p data-testid="count">{selected.size} Selected</p>
        {removal.deleteResult && (
          <MessageLine text={removal.deleteResult} onClear={() => removal.setDeleteResult(null)} />
        )}
        <ul>
          {listed.flatMap((g) =>
            g.files.map((f) => (
              <li key={`${g.group_id}/${f.id}`} data-testid={`row-${f.id}`}>
                <SelectBox checked={selected.has(f.id)} onChange={(v) => selection.setTicked(f.id, v)} label={f.id} />
              </li>
            )),
          )}
        </ul>
        <CleanupFooter
          scanResults={scanResults}
          removableIds={collectRemovalIds(listed, selected)}
          isDeleting={removal.isDeleting}
          onDelete={removal.onDelete}
          setDeleteResult={removal.setDeleteResult}
        />
      </div>
    );
  }
  render(<Root />);
  return {
    removedSeen,
    setFilter: (filter: string) => act(() => setFilterOutside(filter)),
    leaveAndComeBack: () => {
      act(() => showScreen(false));
      act(() => showScreen(true));
    },
    reset: () => act(() => resetOutside()),
  };
}

const box = (id: string) => within(screen.getByTestId(`row-${id}`)).getByRole("checkbox");
const ticked = (id: string) => box(id).getAttribute("aria-checked") === "true";
const rows = () => screen.queryAllByTestId(/^row-/).map((row) => row.dataset.testid!.slice(4));
const button = (name: string) => screen.getByRole("button", { name: new RegExp(`${name}$`) }) as HTMLButtonElement;

describe("selection and removal", () => {
  it("ticks every file but each group's first, and keeps the user's choices across a visit elsewhere", () => {
    installFakeTransport();
    const page = mount(results([group("g1", ["a1", "a2", "a3"]), group("g2", ["b1", "b2"])]));
    expect(["a1", "a2", "a3", "b1", "b2"].map(ticked)).toEqual([false, true, true, false, true]);
    expect(screen.getByTestId("count").textContent).toBe("3 Selected");
    // The user keeps a3 rather than a1: a3 unticked, a1 ticked. Ticking b1 too would tick all of g2.
    fireEvent.click(box("a3"));
    fireEvent.click(box("a1"));
    fireEvent.click(box("b1"));
    page.leaveAndComeBack();
    expect(["a1", "a2", "a3", "b1", "b2"].map(ticked)).toEqual([true, true, false, false, true]);
    page.reset();
    expect(ticked("a3")).toBe(true);
  });

  it("drops every file the core removed and reports success", async () => {
    const fake = installFakeTransport({ move_to_trash: (args) => [...(args.fileIds as string[])].reverse() });
    const page = mount(results([group("g1", ["a1", "a2", "a3"], 10), group("g2", ["b1", "b2"], 5)]));
    await act(async () => fireEvent.click(button("Move to Bin")));
    expect(fake.callsOf("move_to_trash")).toEqual([
      { cmd: "move_to_trash", args: { token: "T", fileIds: ["a2", "a3", "b2"] } },
    ]);
    expect(fake.callsOf("delete_files")).toEqual([]);
    expect(rows()).toEqual([]);
    expect(screen.getByTestId("totals").textContent).toBe("0 / 0");
    expect(screen.getByRole("status").textContent).toContain("Success: Selected duplicates removed.");
    expect(page.removedSeen).toEqual([["a2", "a3", "b2"]]);
  });

  it("keeps the files the core did not remove listed and ticked, and says how many", async () => {
    installFakeTransport({ move_to_trash: () => ["a3"] });
    mount(results([group("g1", ["a1", "a2", "a3"], 10), group("g2", ["b1", "b2"], 5)]));
    await act(async () => fireEvent.click(button("Move to Bin")));
    expect(rows()).toEqual(["a1", "a2", "b1", "b2"]);
    expect([ticked("a2"), ticked("b2")]).toEqual([true, true]);
    expect(screen.getByTestId("totals").textContent).toBe("2 / 15");
    expect(screen.getByRole("alert").textContent).toContain("Error: 2 of 3 selected files could not be removed.");
    fireEvent.click(screen.getByLabelText("Dismiss message"));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("removes only the ticked files the filter shows", async () => {
    const fake = installFakeTransport({ move_to_trash: (args) => args.fileIds });
    const page = mount(
      results([
        { ...group("g1", ["x1", "x2", "y1"]), match_type: "name_size" },
        group("g2", ["y2", "y3"]),
        group("g3", ["x3", "x4"]),
      ]),
    );
    page.setFilter("x");
    await act(async () => fireEvent.click(button("Move to Bin")));
    expect(fake.callsOf("move_to_trash")[0]!.args.fileIds).toEqual(["x2", "x4"]);
    page.setFilter("");
    expect(rows()).toEqual(["x1", "y1", "y2", "y3"]);
    expect([ticked("y1"), ticked("y3")]).toEqual([true, true]);
  });

  it("shows the core's failure and changes nothing", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    installFakeTransport({
      move_to_trash: () => {
        throw "Missing argument: fileIds";
      },
    });
    mount(results([group("g1", ["a1", "a2"])]));
    await act(async () => fireEvent.click(button("Move to Bin")));
    expect(screen.getByRole("alert").textContent).toContain("Error: Missing argument: fileIds");
    expect(rows()).toEqual(["a1", "a2"]);
    expect(ticked("a2")).toBe(true);
    expect(log).toHaveBeenCalledWith("Delete failed:", "Missing argument: fileIds");
  });

  it("sends nothing without a token", async () => {
    const fake = installFakeTransport({ move_to_trash: (args) => args.fileIds });
    mount(results([group("g1", ["a1", "a2"])]), { token: null });
    await act(async () => fireEvent.click(button("Move to Bin")));
    expect(fake.calls).toEqual([]);
  });

  it("asks before deleting permanently, and deletes what was ticked at the click", async () => {
    const fake = installFakeTransport({ delete_files: (args) => args.fileIds });
    mount(results([group("g1", ["a1", "a2", "a3"])]));
    fireEvent.click(button("Delete Permanent"));
    const dialog = screen.getByRole("dialog");
    expect(dialog.textContent).toContain(
      "Delete 2 files (200 B) permanently? They cannot be restored from the recycle bin.",
    );
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(fake.calls).toEqual([]);

    fireEvent.click(button("Delete Permanent"));
    fireEvent.click(box("a3")); // changed behind the dialog: the dialog's count stands
    await act(async () => fireEvent.click(within(screen.getByRole("dialog")).getByText("Delete Permanently")));
    expect(fake.callsOf("delete_files")).toEqual([
      { cmd: "delete_files", args: { token: "T", fileIds: ["a2", "a3"] } },
    ]);
    expect(fake.callsOf("move_to_trash")).toEqual([]);
  });

  it("disables both removal buttons while a removal runs and while nothing is ticked", async () => {
    const answer = deferred<string[]>();
    installFakeTransport({ move_to_trash: () => answer.promise });
    mount(results([group("g1", ["a1", "a2"])]));
    fireEvent.click(button("Move to Bin"));
    expect([button("Move to Bin").disabled, button("Delete Permanent").disabled]).toEqual([true, true]);
    expect(button("Export Report").disabled).toBe(false);
    await act(async () => answer.resolve([]));
    expect(button("Move to Bin").disabled).toBe(false);
    fireEvent.click(box("a2"));
    expect([button("Move to Bin").disabled, button("Delete Permanent").disabled]).toEqual([true, true]);
  });
});

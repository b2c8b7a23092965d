import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import type { DuplicateGroup, ScanProgress, ScanResult } from "@/lib/bridge";
import { ResultsScreen, type ResultsScreenProps } from "./ResultsScreen";

const group = (n: number, matchType = "name_size"): DuplicateGroup => ({
  group_id: `group-${n}`,
  match_type: matchType,
  files: ["a", "b"].map((s) => ({
    id: `${n}${s}`,
    name: `f${n}${s}.txt`,
    size: 5,
    path: "/p",
    last_modified: "",
    mime_type: "text/plain",
    download_url: null,
    hash: null,
  })),
});
const result = (groups: DuplicateGroup[], extra: Partial<ScanResult> = {}): ScanResult => ({
  total_files_scanned: 90,
  duplicate_groups: groups,
  total_duplicates: groups.length,
  wasted_space: groups.length * 5,
  scan_mode: "deep",
  skipped_folders: 0,
  ...extra,
});

function mount(overrides: Partial<ResultsScreenProps>) {
  const props: ResultsScreenProps = {
    navigate: vi.fn(),
    scanResults: null,
    isScanning: false,
    scanProgress: null,
    isCancelling: false,
    onCancelScan: vi.fn(),
    kindOf: () => "document",
    selection: new Set(),
    onToggle: vi.fn(),
    ...overrides,
  };
  return { props, ...render(<ResultsScreen {...props} />) };
}

describe("ResultsScreen", () => {
  it("draws 20 groups of 45, 20 more near the bottom of the list, then the rest with Load More Groups", async () => {
    mount({ scanResults: result(Array.from({ length: 45 }, (_, i) => group(i + 1))) });
    expect(screen.getAllByTestId("result-group")).toHaveLength(20);
    const list = screen.getByTestId("results-list");
    Object.defineProperties(list, {
      scrollHeight: { value: 2000, configurable: true },
      clientHeight: { value: 400, configurable: true },
      scrollTop: { value: 1500, configurable: true },
    });
    fireEvent.scroll(list);
    expect(screen.getAllByTestId("result-group")).toHaveLength(40);
    await userEvent.click(screen.getByRole("button", { name: "Load More Groups" }));
    expect(screen.getAllByTestId("result-group")).toHaveLength(45);
    expect(screen.queryByRole("button", { name: "Load More Groups" })).toBeNull();
  });

  it("labels content groups Hash Match", () => {
    mount({ scanResults: result([group(1, "hash"), group(2)]) });
    expect(screen.getAllByTestId("group-header").map((h) => h.textContent)).toEqual([
      "GROUP-1 — Hash Match",
      "GROUP-2 — Name+Size Match",
    ]);
  });

  it.each([
    [0, false],
    [2, true],
  ])("with %i folders skipped shows the yellow line: %s", (skipped, shown) => {
    mount({ scanResults: result([group(1)], { skipped_folders: skipped }) });
    const line = screen.queryByText(
      `${skipped} folders could not be read; their files are missing from these results.`,
    );
    expect(line !== null).toBe(shown);
    if (line) expect(line.className).toContain("yellow");
  });

  it("shows the live line while scanning, streaming before any group, and Cancelling... after Stop Scan", async () => {
    const progress: ScanProgress = { current: 50, total: 0, phase: "listing", message: "Scanning... Found 50 files" };
    const { props, rerender } = mount({ scanResults: result([]), isScanning: true, scanProgress: progress });
    expect(screen.getByTestId("live-line").textContent).toBe("Live Scan in Progress — Scanning... Found 50 files");
    expect(screen.getByText("Streaming duplicates...")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Stop Scan" }));
    expect(props.onCancelScan).toHaveBeenCalledTimes(1);
    rerender(<ResultsScreen {...props} isCancelling />);
    expect((screen.getByRole("button", { name: "Cancelling..." }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("shows No Scan Results without a result, and Go to Scan goes to the folder screen", async () => {
    const { props } = mount({});
    await userEvent.click(screen.getByRole("button", { name: "Go to Scan" }));
    expect(props.navigate).toHaveBeenCalledWith("scan");
  });

  it("ticks through onToggle without previewing the file", async () => {
    const renderPreview = vi.fn(() => <p>panel</p>);
    const { props } = mount({ scanResults: result([group(1)]), renderPreview });
    await userEvent.click(screen.getByRole("checkbox", { name: "Select f1b.txt in /p" }));
    expect(props.onToggle).toHaveBeenCalledWith("1b");
    expect(screen.queryByText("panel")).toBeNull();
    await userEvent.click(screen.getByText("f1b.txt"));
    expect(screen.getByText("panel")).toBeTruthy();
  });

  it("moves between rows with the arrows, previews with Enter and ticks with Space", async () => {
    const user = userEvent.setup();
    const renderPreview = vi.fn((file: { name: string }) => <p>panel {file.name}</p>);
    const { props } = mount({
      scanResults: result([group(1), group(2)]),
      renderPreview,
      renderFooter: () => <button type="button">after</button>,
    });
    const rows = screen.getAllByTestId("result-file");
    // One row in the Tab order: the first.
    expect(rows.map((row) => row.tabIndex)).toEqual([0, -1, -1, -1]);
    // Shift+Tab from the list's foot comes back to that one row.
    act(() => screen.getByRole("button", { name: "after" }).focus());
    await user.tab({ shift: true });
    expect(document.activeElement).toBe(rows[0]);
    await user.keyboard("{ArrowDown}{ArrowDown}");
    expect(document.activeElement).toBe(rows[2]);
    await user.keyboard("{Enter}");
    expect(screen.getByText("panel f2a.txt")).toBeTruthy();
    await user.keyboard(" ");
    expect(props.onToggle).toHaveBeenCalledWith("2a");
    await user.keyboard("{End}");
    expect(document.activeElement).toBe(rows[3]);
    await user.keyboard("{Home}{ArrowUp}");
    expect(document.activeElement).toBe(rows[0]);
  });
});

describe("ResultsScreen: the kept copy and the ticks", () => {
  const two = result([group(1), group(2)]);
  const names = () =>
    screen
      .getAllByTestId("result-group")
      .map((g) => [...g.querySelectorAll("[data-testid=file-name]")].map((n) => n.textContent));

  it("draws each group's kept file first with its Keeps badge and the rule's value as tooltip", () => {
    mount({
      scanResults: two,
      selection: new Set(["1a", "2a"]),
      keepOf: (groupId) =>
        groupId === "group-1" ? { fileId: "1b", badge: "Newest", detail: "Newest: 3 May 2024" } : null,
    });
    expect(names()).toEqual([
      ["f1b.txt", "f1a.txt"],
      ["f2a.txt", "f2b.txt"],
    ]);
    const badges = screen.getAllByTestId("keeps-badge");
    expect(badges).toHaveLength(1);
    expect(badges[0]!.textContent).toBe("Keeps · Newest (Newest: 3 May 2024)");
    expect(badges[0]!.getAttribute("title")).toBe("Newest: 3 May 2024");
  });

  it("shows no badge on a kept file the user ticked", () => {
    mount({
      scanResults: two,
      selection: new Set(["1b"]),
      keepOf: (groupId) => ({ fileId: groupId === "group-1" ? "1b" : "2b", badge: "Newest", detail: "Newest: x" }),
    });
    expect(screen.queryAllByTestId("keeps-badge").map((b) => b.closest("[data-row]")?.textContent)).toEqual([
      expect.stringContaining("f2b.txt"),
    ]);
  });

  it("disables the tick of a file that must stay, with the reason as its tooltip", async () => {
    const { props } = mount({
      scanResults: two,
      selection: new Set(["1b"]),
      locked: new Map([["1a", "At least one copy stays"]]),
    });
    const box = screen.getByRole("checkbox", { name: "Select f1a.txt in /p" }) as HTMLButtonElement;
    expect(box.disabled).toBe(true);
    expect(box.parentElement!.getAttribute("title")).toBe("At least one copy stays");
    await userEvent.click(box);
    expect(props.onToggle).not.toHaveBeenCalled();
    // A ticked file can always be unticked.
    const ticked = screen.getByRole("checkbox", { name: "Select f1b.txt in /p" }) as HTMLButtonElement;
    expect(ticked.disabled).toBe(false);
  });

  it("Select All ticks the listed groups; once all are ticked or locked it reads Deselect All", async () => {
    const onTickAll = vi.fn();
    const view = mount({ scanResults: two, selection: new Set(["1b"]), onTickAll });
    await userEvent.click(screen.getByRole("button", { name: "Select All" }));
    expect(onTickAll).toHaveBeenCalledWith(two.duplicate_groups, true);
    view.rerender(
      <ResultsScreen
        {...view.props}
        selection={new Set(["1b", "2b"])}
        locked={
          new Map([
            ["1a", "At least one copy stays"],
            ["2a", "At least one copy stays"],
          ])
        }
      />,
    );
    await userEvent.click(screen.getByRole("button", { name: "Deselect All" }));
    expect(onTickAll).toHaveBeenLastCalledWith(two.duplicate_groups, false);
  });

  it("offers Prefer this folder on a row without previewing it", async () => {
    const onPreferFolder = vi.fn();
    const renderPreview = vi.fn(() => <p>preview</p>);
    mount({ scanResults: two, onPreferFolder, renderPreview });
    await userEvent.click(screen.getAllByRole("button", { name: "Prefer this folder" })[0]!);
    expect(onPreferFolder).toHaveBeenCalledWith(two.duplicate_groups[0]!.files[0]);
    expect(renderPreview).not.toHaveBeenCalled();
  });

  it("shows paths with their folders decoded", () => {
    const encoded = {
      ...group(1),
      files: group(1).files.map((f) => ({ ...f, path: `/drive/root:/Holiday%202023/${f.name}` })),
    };
    mount({ scanResults: result([encoded]) });
    expect(screen.getAllByText("/drive/root:/Holiday 2023/f1a.txt")).toHaveLength(1);
  });
});

import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import type { OneDriveItem } from "@/lib/bridge";
import { installFakeTransport } from "@/test/fakeTransport";
import { FolderScreen } from "./FolderScreen";

const item = (id: string, name: string, is_folder = false): OneDriveItem => ({
  id,
  name,
  size: 10,
  child_count: 1,
  is_folder,
  path: "/",
  last_modified: "",
  mime_type: "text/plain",
  download_url: null,
});
const LISTINGS: Record<string, OneDriveItem[]> = {
  root: [item("A", "Alpha", true), item("f1", "one.txt"), item("f2", "two.txt")],
  A: [item("f3", "three.txt")],
};

function mount(isScanning = false) {
  const core = installFakeTransport({ list_folders: ({ folderId }) => LISTINGS[String(folderId ?? "root")] });
  const onStartScan = vi.fn();
  const props = {
    navigate: () => {},
    token: "T",
    isCancelling: false,
    activeScanMode: "deep" as const,
    scanProgress: null,
    onStartScan,
    onCancelScan: () => {},
  };
  const view = render(<FolderScreen {...props} isScanning={isScanning} />);
  return {
    core,
    onStartScan,
    rerender: (scanning: boolean) => view.rerender(<FolderScreen {...props} isScanning={scanning} />),
  };
}

const tile = (name: string) => screen.getByTitle(name);

describe("FolderScreen", () => {
  it("scans the whole drive as root from Scan Entire Drive, with nothing picked", async () => {
    const { onStartScan } = mount();
    await screen.findByText("Select Target Directories");
    await userEvent.click(screen.getByRole("button", { name: /Scan Entire Drive/ }));
    expect(
      screen.getByText("Deep Scan matches files by the content hash OneDrive reports; no file content is downloaded."),
    ).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: /Deep Scan/ }));
    expect(onStartScan).toHaveBeenCalledWith("deep", ["root"]);
    expect(screen.queryByText("Select Scan Mode")).toBeNull();
  });

  it("sends the picks in picking order, those of another folder too", async () => {
    const { onStartScan } = mount();
    await screen.findByText("Select Target Directories");
    await userEvent.click(tile("two.txt"));
    await userEvent.dblClick(tile("Alpha"));
    await screen.findByTitle("three.txt");
    // Only one file picked here: not ready.
    await userEvent.click(tile("three.txt"));
    expect(screen.getByTestId("scope-line").textContent).toBe("Select 1 more file to start");
    expect((screen.getByRole("button", { name: /Start Scan/ }) as HTMLButtonElement).disabled).toBe(true);
    await userEvent.click(screen.getByRole("button", { name: "Root" }));
    await userEvent.click(tile("one.txt"));
    await userEvent.click(screen.getByRole("button", { name: /Start Scan/ }));
    await userEvent.click(screen.getByRole("button", { name: /Quick Scan/ }));
    expect(onStartScan).toHaveBeenCalledWith("quick", ["f2", "f3", "f1"]);
  });

  it("disables both launch buttons while a scan runs", async () => {
    const { rerender } = mount();
    await screen.findByText("Select Target Directories");
    await userEvent.click(tile("Alpha"));
    expect((screen.getByRole("button", { name: /Start Scan/ }) as HTMLButtonElement).disabled).toBe(false);
    rerender(true);
    expect((screen.getByRole("button", { name: /Scanning\.\.\./ }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: /Scan Entire Drive/ }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("reads Deselect All only when every shown item is picked", async () => {
    mount();
    await screen.findByText("Select Target Directories");
    await userEvent.click(tile("one.txt"));
    await userEvent.click(tile("two.txt"));
    await userEvent.dblClick(tile("Alpha"));
    await screen.findByTitle("three.txt");
    // Two picks elsewhere, one item here: the counts differ and none of these is picked.
    expect(screen.getByRole("button", { name: "Select All" })).toBeTruthy();
    await userEvent.click(tile("three.txt"));
    await userEvent.click(screen.getByRole("button", { name: "Deselect All" }));
    expect(screen.getByTestId("selection-count").textContent).toBe("0 of 1 selected");
  });

  it("takes a folder listed before from memory and fetches it again on Refresh Folder", async () => {
    const { core } = mount();
    await screen.findByText("Select Target Directories");
    await userEvent.dblClick(tile("Alpha"));
    await screen.findByTitle("three.txt");
    await userEvent.click(screen.getByRole("button", { name: "Root" }));
    expect(screen.getByTitle("one.txt")).toBeTruthy();
    expect(core.callsOf("list_folders")).toHaveLength(2);
    await userEvent.click(screen.getByRole("button", { name: "Refresh Folder" }));
    await waitFor(() => expect(core.callsOf("list_folders")).toHaveLength(3));
    expect(core.callsOf("list_folders")[2].args).toEqual({ token: "T" });
  });

  it("is driven by keys: Space picks, arrows move, Enter opens a folder", async () => {
    const user = userEvent.setup();
    mount();
    await screen.findByText("Select Target Directories");
    const tiles = screen.getAllByRole("option");
    expect(tiles.map((t) => t.tabIndex)).toEqual([0, -1, -1]);
    act(() => tiles[0]!.focus());
    await user.keyboard("{ArrowRight}");
    expect(document.activeElement).toBe(tiles[1]);
    await user.keyboard(" ");
    expect(tiles[1]!.getAttribute("aria-selected")).toBe("true");
    await user.keyboard("{Home}{Enter}");
    expect(await screen.findByTitle("three.txt")).toBeTruthy();
  });

  it("says a folder could not be loaded, keeps the breadcrumb, and Retry asks again", async () => {
    let fail = true;
    const core = installFakeTransport({
      list_folders: ({ folderId }) => {
        if (folderId === "A" && fail) throw "Graph request failed: 503 Service Unavailable";
        return LISTINGS[String(folderId ?? "root")];
      },
    });
    render(
      <FolderScreen
        navigate={() => {}}
        token="T"
        isScanning={false}
        isCancelling={false}
        activeScanMode="deep"
        scanProgress={null}
        onStartScan={() => {}}
        onCancelScan={() => {}}
      />,
    );
    await screen.findByText("Select Target Directories");
    await userEvent.dblClick(tile("Alpha"));
    expect(await screen.findByText("Could not load this folder")).toBeTruthy();
    expect(screen.getByText("Graph request failed: 503 Service Unavailable")).toBeTruthy();
    expect(screen.queryByText("No items found in this directory.")).toBeNull();
    fail = false;
    await userEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(await screen.findByTitle("three.txt")).toBeTruthy();
    expect(core.callsOf("list_folders")).toHaveLength(3);
  });
});

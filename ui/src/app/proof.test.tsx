// The content check through the page's root: a removal proves its files first (progress, Cancel,
// split groups, only proven files sent), "Check Content" on a group, and the trust setting.
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent, { type UserEvent } from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import type { ContentCheckAnswer, DuplicateGroup, OneDriveItem, ScanResult } from "@/lib/bridge";
import { deferred, installFakeTransport } from "@/test/fakeTransport";
import { driveInfo } from "@/test/records";
import { App } from "./AppRoot";

const KB = 1024;
// One group "g1" of the given files, 1 KB each, all named "pic.bmp" (the scan found them in this order).
const oneGroup = (ids: string[], mode: "quick" | "deep"): ScanResult => {
  const group: DuplicateGroup = {
    group_id: "g1",
    match_type: mode === "quick" ? "name_size" : "hash",
    files: ids.map((id) => ({
      id,
      name: "pic.bmp",
      size: KB,
      path: `/drive/root:/${id.toUpperCase()}`,
      last_modified: "",
      mime_type: "image/bmp",
      download_url: null,
      hash: null,
    })),
  };
  return {
    total_files_scanned: ids.length,
    duplicate_groups: [group],
    total_duplicates: ids.length - 1,
    wasted_space: (ids.length - 1) * KB,
    scan_mode: mode,
    skipped_folders: 0,
  };
};

const FOLDER: OneDriveItem = {
  id: "F",
  name: "Folder",
  size: 1,
  child_count: 1,
  is_folder: true,
  path: "/",
  last_modified: "",
  mime_type: "",
  download_url: null,
};

function core(answer: ScanResult, trust = false) {
  return installFakeTransport({
    secret_get: ({ name }) => (name === "onedrive_access_token" ? "A" : null),
    get_app_info: () => ({ status: "OPTIMAL", version: "v1", engine: "Corv" }),
    get_region: () => "Demo Land",
    get_drive_info: () => driveInfo(),
    get_last_scan: () => null,
    list_folders: () => [FOLDER],
    quick_scan: () => answer,
    deep_scan: () => answer,
    get_content_settings: () => ({ trust_quick_xor: trust }),
  });
}

async function scanned(user: UserEvent, mode: "Quick Scan" | "Deep Scan") {
  render(<App />);
  await screen.findByText("Ada");
  await user.click(screen.getByRole("button", { name: "Folders" }));
  await user.click(await screen.findByTitle("Folder"));
  await user.click(screen.getByRole("button", { name: /Start Scan/ }));
  await user.click(screen.getByRole("button", { name: new RegExp(mode) }));
  await screen.findByText(mode === "Quick Scan" ? "Quick Scan Engine" : "Deep Scan Engine");
}

const headers = () => screen.getAllByTestId("group-header").map((header) => header.textContent);
const moveToBin = () => screen.getByRole("button", { name: /Move to Bin/ });

describe("the content check", { timeout: 15_000 }, () => {
  it("runs before a removal: progress, the split groups, and only the files proven the same are removed", async () => {
    const fake = core(oneGroup(["w", "x", "y", "z"], "quick"));
    const check = deferred<ContentCheckAnswer>();
    const removal = deferred<string[]>();
    fake.answers.verify_content = () => check.promise;
    fake.answers.move_to_trash = () => removal.promise;
    const user = userEvent.setup();
    await scanned(user, "Quick Scan");
    await screen.findByText("3 Selected");

    await user.click(moveToBin());
    // The files to remove and the copy that stays (w, the first found).
    expect(fake.callsOf("verify_content").map((call) => call.args)).toEqual([
      { token: "A", fileIds: ["w", "x", "y", "z"] },
    ]);
    expect(fake.callsOf("move_to_trash")).toHaveLength(0);
    expect(moveToBin()).toHaveProperty("disabled", true);
    await screen.findByText("Checking content...");
    act(() => fake.emit("content-progress", { files_done: 1, files_total: 4, bytes_done: KB, bytes_total: 4 * KB }));
    expect(screen.getByText("Checking content: 1 KB of 4 KB (1 of 4 files)")).toBeTruthy();

    // w and y hold one content, x and z another: two groups, each keeping one copy.
    const outcome = {
      group_id: "g1",
      same: [
        ["w", "y"],
        ["x", "z"],
      ],
      unproven: [],
    };
    act(() => fake.emit("content-checked", outcome));
    expect(headers()).toEqual(["G1 — Name+Size Match", "G1-2 — Name+Size Match"]);
    expect(screen.getAllByTestId("not-the-same").map((line) => line.textContent)).toEqual([
      "Not the same content: pic.bmp",
      "Not the same content: pic.bmp",
    ]);
    expect(screen.getAllByTestId("content-checked")).toHaveLength(2);
    await act(async () => check.resolve({ cancelled: false, groups: [outcome] }));

    // x now keeps its group; y and z go, each proven the same as a copy that stays.
    await waitFor(() => expect(fake.callsOf("move_to_trash")).toHaveLength(1));
    expect(fake.callsOf("move_to_trash")[0]!.args).toEqual({ token: "A", fileIds: ["y", "z"] });
    expect(screen.queryByText(/Checking content/)).toBeNull();
    await act(async () => removal.resolve(["y", "z"]));
    await screen.findByText("Error: 1 of 3 selected files could not be removed.");
    expect(within(screen.getByRole("list", { name: "Files not removed" })).getByRole("listitem").textContent).toBe(
      "pic.bmp: Not the same content as the copy that stays.",
    );
  });

  it("removes nothing when the check is cancelled", async () => {
    const fake = core(oneGroup(["a", "b"], "quick"));
    const check = deferred<ContentCheckAnswer>();
    fake.answers.verify_content = () => check.promise;
    fake.answers.cancel_content_check = () => null;
    fake.answers.move_to_trash = ({ fileIds }) => fileIds;
    const user = userEvent.setup();
    await scanned(user, "Quick Scan");
    // Every copy ticked by hand: the rule unticks the kept one, also while the check runs.
    await user.click(screen.getByRole("button", { name: "Deselect All" }));
    await user.click(screen.getByRole("button", { name: "Select All" }));
    await user.click(moveToBin());
    expect(screen.getByText("0 Selected")).toBeTruthy();
    await user.click(await screen.findByRole("button", { name: "Cancel" }));
    expect(screen.getByText("0 Selected")).toBeTruthy();
    expect(fake.callsOf("cancel_content_check")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Cancelling..." })).toHaveProperty("disabled", true);
    await act(async () => check.resolve({ cancelled: true, groups: [] }));
    await screen.findByText("Content check cancelled: nothing was removed.");
    expect(fake.callsOf("move_to_trash")).toHaveLength(0);
    // The copy is ticked again, and the group is still there.
    expect(screen.getByText("1 Selected")).toBeTruthy();
    expect(headers()).toEqual(["G1 — Name+Size Match"]);
  });

  it("fails the removal with the core's text when the check fails, removing nothing", async () => {
    const fake = core(oneGroup(["a", "b"], "quick"));
    fake.answers.verify_content = () => Promise.reject(new Error("Unauthorized"));
    fake.answers.move_to_trash = ({ fileIds }) => fileIds;
    const user = userEvent.setup();
    vi.spyOn(console, "error").mockImplementation(() => {});
    await scanned(user, "Quick Scan");
    await user.click(moveToBin());
    await screen.findByText("Error: Unauthorized");
    expect(fake.callsOf("move_to_trash")).toHaveLength(0);
  });

  it("checks one group with Check Content; a proven group is then removed without another check", async () => {
    const fake = core(oneGroup(["a", "b"], "deep"));
    const check = deferred<ContentCheckAnswer>();
    fake.answers.verify_content = () => check.promise;
    fake.answers.move_to_trash = ({ fileIds }) => fileIds;
    const user = userEvent.setup();
    await scanned(user, "Deep Scan");

    const button = screen.getByRole("button", { name: "Check Content" });
    button.focus();
    await user.keyboard("{Enter}");
    expect(fake.callsOf("verify_content").map((call) => call.args)).toEqual([{ token: "A", fileIds: ["a", "b"] }]);
    expect(screen.getByRole("button", { name: "Checking..." })).toHaveProperty("disabled", true);
    expect(moveToBin()).toHaveProperty("disabled", true);
    await act(async () =>
      check.resolve({ cancelled: false, groups: [{ group_id: "g1", same: [["a", "b"]], unproven: [] }] }),
    );
    await screen.findByText("Content checked: 2 files with the same content.");
    expect(screen.getByTestId("content-checked").textContent).toBe("Content checked");
    expect(screen.queryByRole("button", { name: "Check Content" })).toBeNull();

    await user.click(moveToBin());
    await screen.findByText(/Success: Selected duplicates removed/);
    expect(fake.callsOf("verify_content")).toHaveLength(1);
    expect(fake.callsOf("move_to_trash")[0]!.args).toEqual({ token: "A", fileIds: ["b"] });
  });

  it("a flipped picture found by Check Content leaves the list, and the message names it", async () => {
    const fake = core(oneGroup(["a", "b"], "deep"));
    fake.answers.verify_content = () => ({
      cancelled: false,
      groups: [{ group_id: "g1", same: [["a"], ["b"]], unproven: [] }],
    });
    const user = userEvent.setup();
    await scanned(user, "Deep Scan");
    await user.click(screen.getByRole("button", { name: "Check Content" }));
    await screen.findByText("Content checked. Not the same content: pic.bmp.");
    expect(screen.queryAllByTestId("group-header")).toHaveLength(0);
    expect(screen.getByText("0 Selected")).toBeTruthy();
  });

  it.each([
    { trust: true, mode: "Deep Scan" as const, checks: 0 },
    { trust: false, mode: "Deep Scan" as const, checks: 1 },
    // A quick scan's match is on name and size: no hash to trust.
    { trust: true, mode: "Quick Scan" as const, checks: 1 },
  ])("with trust $trust, a $mode's removal runs $checks checks", async ({ trust, mode, checks }) => {
    const fake = core(oneGroup(["a", "b"], mode === "Quick Scan" ? "quick" : "deep"), trust);
    fake.answers.verify_content = () => ({
      cancelled: false,
      groups: [{ group_id: "g1", same: [["a", "b"]], unproven: [] }],
    });
    fake.answers.move_to_trash = ({ fileIds }) => fileIds;
    const user = userEvent.setup();
    await scanned(user, mode);
    await waitFor(() => expect(fake.callsOf("get_content_settings")).toHaveLength(1));
    await user.click(moveToBin());
    await screen.findByText(/Success: Selected duplicates removed/);
    expect(fake.callsOf("verify_content")).toHaveLength(checks);
    expect(fake.callsOf("move_to_trash")[0]!.args).toEqual({ token: "A", fileIds: ["b"] });
  });
});

import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent, { type UserEvent } from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { ThemeProvider } from "@/lib/theme";
import type { ContentCheckAnswer, DuplicateGroup, LastScan, OneDriveItem, ScanResult } from "@/lib/bridge";
import { deferred, installFakeTransport } from "@/test/fakeTransport";
import { driveInfo } from "@/test/records";
import { storedResultMark } from "@/features/dashboard";
import { AppLayout } from "./AppLayout";
import { App } from "./AppRoot";

const group = (id: string): DuplicateGroup => ({
  group_id: id,
  match_type: "name_size",
  files: ["x", "y"].map((f) => ({
    id: f,
    name: "same.txt",
    size: 1,
    path: "/",
    last_modified: "",
    mime_type: "text/plain",
    download_url: null,
    hash: null,
  })),
});

// The content check's outcome that proves "group-1" the same.
const PROVEN = { group_id: "group-1", same: [["x", "y"]], unproven: [] };

// A quick scan's answer of `files` files with the one group "group-1" (one copy of 1 B).
const oneGroupScan = (files: number): ScanResult => ({
  total_files_scanned: files,
  duplicate_groups: [group("group-1")],
  total_duplicates: 1,
  wasted_space: 1,
  scan_mode: "quick",
  skipped_folders: 0,
});

// The one folder the folder screen lists, and a quick scan of it from the folder screen.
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
async function quickScanOfFolder(user: UserEvent) {
  await user.click(await screen.findByTitle("Folder"));
  await user.click(screen.getByRole("button", { name: /Start Scan/ }));
  await user.click(screen.getByRole("button", { name: /Quick Scan/ }));
}

describe("AppLayout's status bar", () => {
  it("keeps its first values when the core cannot answer, and reads Global for a failed region", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    installFakeTransport({
      get_app_info: () => {
        throw "boom";
      },
      get_region: () => {
        throw "no geo";
      },
    });
    render(
      <ThemeProvider>
        <AppLayout currentScreen="auth" navigate={() => {}} onLogout={() => {}} isProcessing={false}>
          x
        </AppLayout>
      </ThemeProvider>,
    );
    expect(screen.getByText("REGION: Connecting...")).toBeTruthy();
    await screen.findByText("REGION: Global");
    expect(screen.getByText("SYSTEM STATUS: OPTIMAL")).toBeTruthy();
    expect(screen.getByText("DB VERSION: v2.0.1")).toBeTruthy();
    expect(screen.getByText("Engine: Corv")).toBeTruthy();
  });

  it("shows the core's status, version, engine and region", async () => {
    installFakeTransport({
      get_app_info: () => ({ status: "DEGRADED", version: "v9", engine: "E" }),
      get_region: () => "Demo Land",
    });
    render(
      <ThemeProvider>
        <AppLayout currentScreen="home" navigate={() => {}} onLogout={() => {}} isProcessing>
          x
        </AppLayout>
      </ThemeProvider>,
    );
    await waitFor(() => expect(screen.getByTestId("system-status").textContent).toBe("SYSTEM STATUS: DEGRADED"));
    expect(screen.getByTestId("system-status").className).toContain("text-yellow-");
    expect(screen.getByText("REGION: Demo Land")).toBeTruthy();
    expect(screen.getByText("DB VERSION: v9")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Logout" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

// Whole flows through the page, each a few hundred milliseconds of work: on a machine shared with
// builds they have run past the default 5 s, so they get more.
describe("AppRoot", { timeout: 15_000 }, () => {
  function core(stored: Record<string, string>) {
    const entries = new Map(Object.entries(stored));
    return installFakeTransport({
      secret_get: ({ name }) => entries.get(String(name)) ?? null,
      secret_set: ({ name, value }) => (entries.set(String(name), String(value)), null),
      secret_delete: ({ name }) => (entries.delete(String(name)), null),
      get_app_info: () => ({ status: "OPTIMAL", version: "v1", engine: "Corv" }),
      get_region: () => "Demo Land",
      get_drive_info: () => driveInfo(),
      entries: () => Object.fromEntries(entries),
    });
  }

  it("starts on the dashboard with a stored access token, never showing the sign-in screen", async () => {
    const fake = core({ onedrive_access_token: "A" });
    render(<App />);
    expect(screen.queryByText("Personal Workspace")).toBeNull();
    await screen.findByText("Ada");
    expect(screen.queryByText("Personal Workspace")).toBeNull();
    expect(fake.callsOf("get_drive_info")[0].args).toEqual({ token: "A" });
  });

  it("starts on the sign-in screen without one; signing out removes the sign-in and the sidebar", async () => {
    const fake = core({ onedrive_access_token: "A", onedrive_refresh_token: "R" });
    localStorage.setItem("onedrive_account_type", "business");
    render(<App />);
    await screen.findByText("Ada");
    await userEvent.setup().click(screen.getByRole("button", { name: "Logout" }));
    await screen.findByText("Personal Workspace");
    expect(screen.queryByRole("navigation")).toBeNull();
    await waitFor(() => expect(fake.callsOf("secret_delete")).toHaveLength(2));
    expect(fake.answers.entries({})).toEqual({});
    expect(localStorage.getItem("onedrive_account_type")).toBeNull();
  });

  it("signs out from Session Expired during a scan: the scan is cancelled and its answer and events dropped", async () => {
    const scan = deferred<ScanResult>();
    let driveFails = false;
    const fake = core({ onedrive_access_token: "A" });
    fake.answers.list_folders = () => [FOLDER];
    fake.answers.quick_scan = () => scan.promise;
    fake.answers.cancel_scan = () => null;
    const drive = fake.answers.get_drive_info;
    fake.answers.get_drive_info = (args) => {
      if (driveFails) throw "Unauthorized";
      return drive(args);
    };
    const user = userEvent.setup();
    render(<App />);
    await screen.findByText("Ada");
    await user.click(screen.getByRole("button", { name: "Folders" }));
    await quickScanOfFolder(user);
    await screen.findByText("Live Scan in Progress");
    expect((screen.getByRole("button", { name: "Logout" }) as HTMLButtonElement).disabled).toBe(true);

    // The session runs out: the dashboard offers only a new sign-in.
    driveFails = true;
    await user.click(screen.getByRole("button", { name: "Home" }));
    await user.click(await screen.findByRole("button", { name: "Logout & Re-authenticate" }));
    await screen.findByText("Personal Workspace");
    expect(fake.callsOf("cancel_scan")).toHaveLength(1);

    // The old scan's late events and answer change nothing for the next account.
    act(() => fake.emit("duplicate-found", group("group-1")));
    scan.resolve(oneGroupScan(2));
    await act(() => new Promise((resolve) => setTimeout(resolve, 600)));
    driveFails = false;
    fake.answers.exchange_code = () => ({ access_token: "B", refresh_token: null, expires_in: null });
    fake.answers.get_auth_url = () => "https://login.example/authorize";
    fake.answers["shell:open_url"] = () => null;
    await user.click(screen.getByRole("button", { name: "Sign In Personal" }));
    await waitFor(() => expect(fake.listeners("auth-callback")).toBeGreaterThan(0));
    act(() => fake.emit("auth-callback", "code"));
    await screen.findByText("Ada");
    await user.click(screen.getByRole("button", { name: "Results" }));
    await screen.findByText("No Scan Results");
  });

  it("unticks the ids a removal sends at the click, and a new scan clears the message line", async () => {
    const removal = deferred<string[]>();
    const fake = core({ onedrive_access_token: "A" });
    fake.answers.list_folders = () => [FOLDER];
    const answer = oneGroupScan(4);
    fake.answers.quick_scan = () => answer;
    fake.answers.move_to_trash = () => removal.promise;
    // A quick scan's group is proven before its copy is removed.
    const check = deferred<ContentCheckAnswer>();
    fake.answers.verify_content = () => check.promise;
    const user = userEvent.setup();
    render(<App />);
    await screen.findByText("Ada");
    await user.click(screen.getByRole("button", { name: "Folders" }));
    await quickScanOfFolder(user);
    await screen.findByText("1 Selected");

    await user.click(screen.getByRole("button", { name: /Move to Bin/ }));
    expect(screen.getByText("0 Selected")).toBeTruthy();
    await act(async () => check.resolve({ cancelled: false, groups: [PROVEN] }));
    expect(screen.getByText("0 Selected")).toBeTruthy();
    await waitFor(() => expect(fake.callsOf("move_to_trash")).toHaveLength(1));
    await act(async () => removal.resolve(["y"]));
    expect(
      await screen.findByText("Success: Selected duplicates removed. 1 file, 1 B moved to the recycle bin."),
    ).toBeTruthy();

    await user.click(screen.getByRole("button", { name: "Start New Scan" }));
    await quickScanOfFolder(user);
    await screen.findByText("Quick Scan Engine");
    expect(screen.queryByText(/Success: Selected duplicates removed/)).toBeNull();
  });

  // The drive's stored whole-drive scan as the core keeps it: a quick scan with one group,
  // forgotten by `forget_drive_data` and stored anew by a scan of "root".
  function withStoredScan(fake: ReturnType<typeof core>) {
    const stored = oneGroupScan(9);
    let last: LastScan | null = { scanned_at: "2026-12-16T04:05:06Z", scan_mode: "quick", duplicate_groups: 1 };
    fake.answers.get_last_scan = () => last;
    fake.answers.open_last_scan = () => last && { ...last, result: stored };
    fake.answers.forget_drive_data = () => ((last = null), null);
    fake.answers.list_folders = () => [FOLDER];
    fake.answers.quick_scan = ({ folderIds }) => {
      const second = group("group-2");
      second.files = second.files.map((file) => ({ ...file, id: `${file.id}2` }));
      const answer = { ...stored, duplicate_groups: [group("group-1"), second] };
      if (String(folderIds) === "root")
        last = { scanned_at: "2026-12-17T10:00:00Z", scan_mode: "quick", duplicate_groups: 2 };
      return answer;
    };
    return fake;
  }

  it("opens the stored result from the dashboard as a scan's, marked until a new scan starts", async () => {
    const fake = withStoredScan(core({ onedrive_access_token: "A" }));
    const user = userEvent.setup();
    render(<App />);
    expect((await screen.findByTestId("last-scan")).textContent).toContain("1 duplicate group");
    expect(fake.callsOf("get_last_scan").map((call) => call.args)).toEqual([{ token: "A" }]);

    await user.click(screen.getByRole("button", { name: "Show Results" }));
    await screen.findByText("Quick Scan Engine");
    expect(fake.callsOf("open_last_scan").map((call) => call.args)).toEqual([{ token: "A" }]);
    const mark = storedResultMark("2026-12-16T04:05:06Z");
    expect(screen.getByText(mark)).toBeTruthy();
    // The same ticks as after a scan: the group's first file is kept, the other ticked.
    expect(screen.getByText("1 Selected")).toBeTruthy();
    expect(screen.getAllByTestId("result-file")).toHaveLength(2);

    await user.click(screen.getByRole("button", { name: "Start New Scan" }));
    await quickScanOfFolder(user);
    await screen.findByText("2 Selected");
    expect(screen.queryByText(mark)).toBeNull();
    // A scan of folders stores nothing: the line is not asked for again.
    expect(fake.callsOf("get_last_scan")).toHaveLength(1);
  });

  it("asks for the line again when a scan of the entire drive ends, and forgetting takes it away", async () => {
    const fake = withStoredScan(core({ onedrive_access_token: "A" }));
    const user = userEvent.setup();
    render(<App />);
    await screen.findByTestId("last-scan");
    await user.click(screen.getByRole("button", { name: "Folders" }));
    await user.click(await screen.findByRole("button", { name: "Scan Entire Drive" }));
    await user.click(screen.getByRole("button", { name: /Quick Scan/ }));
    await screen.findByText("2 Selected");
    await waitFor(() => expect(fake.callsOf("get_last_scan")).toHaveLength(2));
    await user.click(screen.getByRole("button", { name: "Home" }));
    expect((await screen.findByTestId("last-scan")).textContent).toContain("2 duplicate groups");

    await user.click(screen.getByRole("button", { name: "Help" }));
    await user.click(screen.getByRole("button", { name: "Forget this drive's data" }));
    await user.click(screen.getByRole("button", { name: "Forget" }));
    await screen.findByText("This drive's index and last scan were deleted.");
    expect(fake.callsOf("forget_drive_data").map((call) => call.args)).toEqual([{ token: "A" }]);
    await user.click(screen.getByRole("button", { name: "Got it" }));
    expect(screen.queryByTestId("last-scan")).toBeNull();
    expect(screen.getByText("Account Details")).toBeTruthy();
  });

  it("shows no line, and no error, when the core has no stored scan or cannot say", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const fake = core({ onedrive_access_token: "A" });
    fake.answers.get_last_scan = () => {
      throw "no index";
    };
    render(<App />);
    await screen.findByText("Ada");
    await waitFor(() => expect(fake.callsOf("get_last_scan")).toHaveLength(1));
    expect(screen.queryByTestId("last-scan")).toBeNull();
    expect(alert).not.toHaveBeenCalled();
  });
});

import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { DriveInfo, RemovalRecord } from "@/lib/bridge";
import { ThemeProvider } from "@/lib/theme";
import { installFakeTransport } from "@/test/fakeTransport";
import { driveInfo, removalRecord } from "@/test/records";
import { HistoryScreen } from "./HistoryScreen";

const line = removalRecord;
const drive = driveInfo;

function mount(journal: () => RemovalRecord[], info: DriveInfo, restoreAnswer = "Restored 1 files.") {
  const fake = installFakeTransport({
    get_removal_history: journal,
    get_drive_info: () => info,
    "shell:open_url": () => null,
  });
  const onRestore = vi.fn(async () => restoreAnswer);
  render(
    <ThemeProvider>
      <HistoryScreen token="T" onRestore={onRestore} isRestoring={false} />
    </ThemeProvider>,
  );
  return { fake, onRestore };
}

const sessions = () => screen.queryAllByTestId("history-session");

describe("the history screen", () => {
  it("says when nothing was removed", async () => {
    mount(() => [], drive());
    expect(await screen.findByText("Nothing removed yet.")).toBeTruthy();
  });

  it("lists removals with their files and outcomes, and restores a binned file of this personal drive", async () => {
    const { fake, onRestore } = mount(
      () => [
        line("p", { session: "s2", session_time: "2026-01-03T09:00:00Z", mode: "permanent" }),
        line("b"),
        line("c", { outcome: "failed", reason: "Changed since the scan." }),
        line("o", { session: "s0", session_time: "2026-01-01T09:00:00Z", drive_id: "OTHER" }),
      ],
      drive({ drive_id: "d1" }),
    );
    await waitFor(() => expect(sessions()).toHaveLength(3));
    // Restore waits for the drive: only then is it known which files are this drive's.
    await screen.findByRole("button", { name: "Restore b.jpg" });
    const [permanent, binned, other] = sessions();
    expect(within(permanent!).getByText("Deleted permanently", { selector: "div" })).toBeTruthy();
    expect(within(permanent!).queryByRole("button")).toBeNull();
    expect(within(binned!).getByTestId("session-summary").textContent).toBe("1 file · 1000 B freed · 1 not removed");
    expect(within(binned!).getByText("/drive/root:/B/b.jpg")).toBeTruthy();
    expect(within(binned!).getByText("In the recycle bin")).toBeTruthy();
    expect(within(binned!).getByText("Not removed: Changed since the scan.")).toBeTruthy();
    expect(
      within(binned!)
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["Restore"]);
    // Another account's drive: nothing to restore from here.
    expect(within(other!).queryByRole("button")).toBeNull();

    await act(async () => fireEvent.click(within(binned!).getByRole("button", { name: "Restore b.jpg" })));
    expect(onRestore).toHaveBeenCalledWith(["b"]);
    expect(screen.getByRole("status").textContent).toContain("Restored 1 files.");
    // The journal is read again, to show the restored line.
    expect(fake.callsOf("get_removal_history")).toHaveLength(2);
    expect(fake.callsOf("get_removal_history")[0]!.args).toEqual({ limit: 5000 });
  });

  it("restores every binned file of a removal at once", async () => {
    const { onRestore } = mount(() => [line("b"), line("c"), line("d", { outcome: "restored" })], drive());
    await screen.findByRole("button", { name: "Restore b.jpg" });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Restore All" })));
    expect(onRestore).toHaveBeenCalledWith(["b", "c"]);
  });

  it.each([
    {
      case: "a SharePoint address opens the drive's recycle bin",
      webUrl: "https://contoso-my.sharepoint.com/personal/ada_contoso_com/Documents",
      opened: ["https://contoso-my.sharepoint.com/personal/ada_contoso_com/_layouts/15/RecycleBin.aspx"],
    },
    {
      case: "any other address has no button",
      webUrl: "https://contoso.example.com/personal/ada/Documents",
      opened: null,
    },
  ])("work drive: $case", async ({ webUrl, opened }) => {
    const work = { drive_type: "business", drive_id: "b!W" };
    const { fake } = mount(() => [line("b", work), line("c", work)], drive({ ...work, web_url: webUrl }));
    await waitFor(() => expect(fake.callsOf("get_drive_info")).toHaveLength(1));
    await waitFor(() => expect(sessions()).toHaveLength(1));
    expect(screen.queryByRole("button", { name: /Restore/ })).toBeNull();
    if (opened === null) {
      // The drive has answered (its call made and settled) before the screen is judged.
      await act(async () => {});
      expect(screen.queryByRole("button", { name: "Open in OneDrive" })).toBeNull();
      return;
    }
    await act(async () => fireEvent.click(await screen.findByRole("button", { name: "Open in OneDrive" })));
    expect(fake.callsOf("shell:open_url").map((call) => call.args.url)).toEqual(opened);
  });

  it("says when the journal cannot be read", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    mount(() => {
      throw "The removal journal cannot be read";
    }, drive());
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Could not read the removal history: The removal journal cannot be read",
    );
  });
});

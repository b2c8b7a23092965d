// The drive's stored last scan through the preview, against the real core (its drive index in this
// run's cache folder) and the fake services: a scan of the entire drive, a reload of the page, the
// dashboard's line, the stored result opened with "Show Results" and one copy removed from it, and
// the drive's data forgotten from the user guide.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import {
  bothThemes,
  controlGet,
  fakeControl,
  previewSuite,
  quickScanOfTheDrive,
  signInThroughPage,
  twoGroupDrive,
} from "./harness";

const run = previewSuite();

interface Recorded {
  method: string;
  path: string;
}
const requests = async () => ((await controlGet(run.preview.fakeUrl, "requests")) as { requests: Recorded[] }).requests;
const removalsOf = (recorded: Recorded[], id: string) =>
  recorded.filter((r) => r.method === "DELETE" && r.path.includes(`/items/${id}`));

// The core's answer to the page's first `cmd` on a bridge opened from now on (after a reload), read
// off the relay's WebSocket: `{id, ok}` or `{id, error}`.
function nextAnswer(page: Page, cmd: string): Promise<{ ok?: unknown; error?: string }> {
  return new Promise((resolve) => {
    page.once("websocket", (socket) => {
      let asked: unknown;
      socket.on("framesent", ({ payload }) => {
        const message = JSON.parse(String(payload)) as { id: unknown; cmd: string };
        if (message.cmd === cmd && asked === undefined) asked = message.id;
      });
      socket.on("framereceived", ({ payload }) => {
        const message = JSON.parse(String(payload)) as { id: unknown; ok?: unknown; error?: string };
        if (asked !== undefined && message.id === asked) resolve(message);
      });
    });
  });
}

describe("the drive's last scan", () => {
  it("is shown after a reload, opened with Show Results, removed from, and forgotten", async () => {
    const { page } = run;
    await fakeControl(run.preview.fakeUrl, "drive", twoGroupDrive());
    await page.goto(run.preview.url);
    await signInThroughPage(page, run.preview.url);
    await quickScanOfTheDrive(page);

    // A restart of the page. The preview has no credential store to keep the sign-in in: signing in
    // again, the dashboard asks the core for the drive's last scan with the new token.
    const stored = nextAnswer(page, "get_last_scan");
    await page.reload();
    await signInThroughPage(page, run.preview.url);
    expect(await stored).toMatchObject({ ok: { scan_mode: "quick", duplicate_groups: 2 } });
    const line = page.getByTestId("last-scan");
    await line.waitFor();
    expect(await line.textContent()).toMatch(/^Last scan: .*\d.* · 2 duplicate groupsShow Results$/);
    await bothThemes(page, "last-scan-dashboard");

    await page.getByRole("button", { name: "Show Results" }).click();
    await page.getByText("Quick Scan Engine").waitFor();
    const mark = page.getByText(/^From .*\d/);
    await mark.waitFor();
    expect(await page.getByTestId("result-group").count()).toBe(2);
    expect(await page.getByTestId("result-file").count()).toBe(4);
    // The copies are ticked as after a scan; only the photo's copy is removed.
    expect(await page.getByRole("checkbox", { checked: true }).count()).toBe(2);
    await page.getByRole("checkbox", { name: /^Select notes\.txt in .*B/, checked: true }).click();
    await bothThemes(page, "last-scan-results");

    await fetch(`${run.preview.fakeUrl}/_control/requests`, { method: "DELETE" });
    await page.getByRole("button", { name: /Move to Bin$/ }).click();
    await page.getByText("Success: Selected duplicates removed.").waitFor({ timeout: 15_000 });
    const recorded = await requests();
    expect(removalsOf(recorded, "b1")).toHaveLength(1);
    expect(removalsOf(recorded, "b2")).toHaveLength(0);
    expect(await page.getByTestId("result-file").count()).toBe(2);
    expect(await mark.count()).toBe(1);

    // The core dropped the removed copy from its stored result: one group is left.
    await page.getByRole("button", { name: "Home", exact: true }).click();
    await page.getByText(/· 1 duplicate group/).waitFor();

    await page.getByRole("button", { name: "Help" }).click();
    await page.getByRole("region", { name: "Settings: this drive's data" }).scrollIntoViewIfNeeded();
    await bothThemes(page, "drive-data-section");
    await page.getByRole("button", { name: "Forget this drive's data" }).click();
    await page.getByRole("dialog", { name: "Forget this drive's data" }).waitFor();
    await bothThemes(page, "forget-drive-data");
    await page.getByRole("button", { name: "Forget", exact: true }).click();
    await page.getByText("This drive's index and last scan were deleted.").waitFor();
    await page.getByRole("button", { name: "Got it" }).click();
    expect(await line.count()).toBe(0);

    // Asked again after a restart of the page, the core has nothing stored.
    const none = nextAnswer(page, "get_last_scan");
    await page.reload();
    await signInThroughPage(page, run.preview.url);
    expect(await none).toEqual({ id: expect.anything(), ok: null });
    expect(await line.count()).toBe(0);
  });
});

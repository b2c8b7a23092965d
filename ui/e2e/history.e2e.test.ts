// Undo and the removal history through the preview, against the real core (its journal in this
// run's state folder) and the fake services: two files moved to the recycle bin and brought back
// with "Undo", the History screen with the removal, a restore from there, and a work drive, where
// nothing can be undone and "Open in OneDrive" opens the drive's recycle bin.
import { describe, expect, it } from "vitest";
import {
  bothThemes,
  controlGet,
  fakeControl,
  openedAfter,
  openedUrls,
  previewSuite,
  quickScanOfTheDrive,
  signInThroughPage,
  twoGroupDrive,
} from "./harness";

const run = previewSuite();

const binned = async () =>
  ((await controlGet(run.preview.fakeUrl, "recycle_bin")) as { items: Array<{ id: string }> }).items
    .map((item) => item.id)
    .sort();
const live = async (id: string) =>
  !((await controlGet(run.preview.fakeUrl, `item?id=${id}`)) as { deleted: boolean }).deleted;

async function scannedWith(driveType: "personal" | "business"): Promise<void> {
  await fakeControl(run.preview.fakeUrl, "drive", twoGroupDrive(driveType));
  await run.page.goto(run.preview.url);
  await signInThroughPage(run.page, run.preview.url);
  await quickScanOfTheDrive(run.page);
}

async function moveToBin(): Promise<void> {
  await run.page.getByRole("button", { name: /Move to Bin$/ }).click();
  await run.page.getByText("Success: Selected duplicates removed.").waitFor({ timeout: 15_000 });
}

const toHistory = async () => {
  await run.page.getByRole("button", { name: "History", exact: true }).click();
  await run.page.getByRole("heading", { name: "Removal History" }).waitFor();
};

const fileRows = () => run.page.getByTestId("result-file");
const bodyText = () => run.page.locator("body").innerText();

describe("undo and history", () => {
  // First: this run's journal is empty until a removal writes it.
  it("says that nothing was removed yet", async () => {
    await scannedWith("personal");
    await toHistory();
    await run.page.getByText("Nothing removed yet.").waitFor();
    await bothThemes(run.page, "history-empty");
  });

  it("moves two files to the bin, undoes it, and shows the removal in the history", async () => {
    await scannedWith("personal");
    expect(await bodyText()).toMatch(/2\s*Selected/);

    await moveToBin();
    expect(await binned()).toEqual(["b1", "b2"]);
    expect(await fileRows().count()).toBe(0);
    const undo = run.page.getByRole("button", { name: "Undo" });
    await undo.waitFor({ timeout: 15_000 });
    await bothThemes(run.page, "undo-offered");

    await undo.click();
    await run.page.getByText("Restored 2 files.").waitFor({ timeout: 15_000 });
    expect(await undo.count()).toBe(0);
    // Back in the drive, out of the recycle bin...
    expect(await binned()).toEqual([]);
    expect([await live("b1"), await live("b2")]).toEqual([true, true]);
    // ...and back in their groups, ticked again as copies.
    expect(await fileRows().count()).toBe(4);
    expect(await bodyText()).toMatch(/2\s*Selected/);
    expect(await run.page.getByRole("checkbox", { checked: true }).count()).toBe(2);
    await bothThemes(run.page, "undo-done");

    await toHistory();
    const session = run.page.getByTestId("history-session");
    await session.first().waitFor();
    expect(await session.count()).toBe(1);
    const text = (await session.first().textContent()) ?? "";
    expect(text).toContain("Moved to the recycle bin");
    expect(text).toContain("2 files · 0 B freed · 2 restored");
    expect(text).toContain("/B/photo.jpg");
    expect(text).toContain("/B/notes.txt");
    expect(await run.page.getByTestId("history-file").filter({ hasText: "Restored" }).count()).toBe(2);
    await bothThemes(run.page, "history-restored");

    // Removed again: the history holds each file's latest outcome, so the files move to the new
    // removal, from where they can be restored.
    await run.page.getByRole("button", { name: "Results", exact: true }).click();
    await moveToBin();
    await toHistory();
    await run.page.getByRole("button", { name: "Restore photo.jpg" }).waitFor();
    expect(await session.count()).toBe(1);
    expect(await session.first().textContent()).toContain("2 files · 1020 B freed");
    await bothThemes(run.page, "history");
    await run.page.getByRole("button", { name: "Restore photo.jpg" }).click();
    await run.page.getByText("Restored 1 files.").waitFor({ timeout: 15_000 });
    expect(await binned()).toEqual(["b2"]);
    await run.page
      .getByTestId("history-file")
      .filter({ hasText: "/B/photo.jpg" })
      .filter({ hasText: "Restored" })
      .first()
      .waitFor();
    // The restored copy is listed again on the results screen.
    await run.page.getByRole("button", { name: "Results", exact: true }).click();
    expect(await fileRows().count()).toBe(2);
  });

  it("offers no Undo on a work drive, and opens its recycle bin from the history", async () => {
    await scannedWith("business");
    await moveToBin();
    expect(await binned()).toEqual(["b1", "b2"]);
    await toHistory();
    const open = run.page.getByRole("button", { name: "Open in OneDrive" });
    await open.waitFor();
    expect(await run.page.getByRole("button", { name: /^Restore/ }).count()).toBe(0);
    // The results screen never offered Undo: by now its journal check has long answered.
    await run.page.getByRole("button", { name: "Results", exact: true }).click();
    await run.page.getByText("Success: Selected duplicates removed.").waitFor();
    expect(await run.page.getByRole("button", { name: "Undo" }).count()).toBe(0);

    await toHistory();
    await open.waitFor();
    await bothThemes(run.page, "history-work-drive");
    const before = (await openedUrls(run.preview.url)).length;
    await open.click();
    expect(await openedAfter(run.page, run.preview.url, before)).toEqual([
      "https://contoso-my.sharepoint.com/personal/ada_contoso_com/_layouts/15/RecycleBin.aspx",
    ]);
  });
});

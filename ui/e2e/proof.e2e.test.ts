// The content check through the preview, against the real core and the fake services with real
// bytes: four 1920-pixel-wide BMPs of one size and one quickXorHash, two of a picture and two of
// the same picture upside down. A deep scan groups all four; "Move to Bin" first downloads and
// compares them (its progress line, slowed by the fake's download host), splits the group into
// its two contents and removes one copy of each, never the flipped picture as a copy of the other.
import { describe, expect, it } from "vitest";
import { bothThemes, controlGet, fakeControl, previewSuite, screenshot, signInThroughPage } from "./harness";

const picture = (flip: boolean) => ({ bmp: { width: 1920, height: 160, seed: 7, flip } });
const DRIVE = {
  user: { displayName: "Ada Lovelace", mail: "ada@dupewise.test", userPrincipalName: "ada@dupewise.test" },
  drive_type: "business",
  total: 16_106_127_360,
  children: [
    { name: "A", children: [{ id: "p1", name: "plan.bmp", data: picture(false), hashes: "quickxor", modified: 1 }] },
    { name: "B", children: [{ id: "f1", name: "plan.bmp", data: picture(true), hashes: "quickxor", modified: 2 }] },
    { name: "C", children: [{ id: "p2", name: "plan.bmp", data: picture(false), hashes: "quickxor", modified: 3 }] },
    { name: "D", children: [{ id: "f2", name: "plan.bmp", data: picture(true), hashes: "quickxor", modified: 4 }] },
  ],
};
const PICTURES = ["p1", "f1", "p2", "f2"];

const run = previewSuite({ prepare: (fakeUrl) => fakeControl(fakeUrl, "drive", DRIVE).then(() => undefined) });

const live = async (id: string) =>
  !((await controlGet(run.preview.fakeUrl, `item?id=${id}`)) as { deleted: boolean }).deleted;
const groupHeaders = () => run.page.getByTestId("group-header").allInnerTexts();

async function deepScan(): Promise<void> {
  const { page } = run;
  await page.goto(run.preview.url);
  await signInThroughPage(page, run.preview.url);
  await page.getByRole("button", { name: "Folders", exact: true }).click();
  await page.getByRole("button", { name: "Scan Entire Drive" }).click();
  await page.getByRole("dialog", { name: "Select Scan Mode" }).getByText("Deep Scan", { exact: true }).click();
  await page.getByText("Live Scan in Progress").waitFor({ state: "detached", timeout: 30_000 });
  await page.getByText("Hash Match").first().waitFor();
}

describe("the content check", () => {
  it("checks before Move to Bin, splits the pictures from the flipped ones, and removes one copy of each", async () => {
    const { page } = run;
    await deepScan();
    expect(await groupHeaders()).toHaveLength(1);
    expect(await page.locator("body").innerText()).toMatch(/3\s*Selected/);

    // Slow downloads, so that the progress line can be seen.
    for (const id of PICTURES) await fakeControl(run.preview.fakeUrl, `content?id=${id}`, { rate: 250_000 });
    await page.getByRole("button", { name: /Move to Bin$/ }).click();
    const line = page.getByTestId("content-check-line");
    await line.getByText(/Checking content: .+ of 3\.52 MB \(\d of 4 files\)/).waitFor({ timeout: 15_000 });
    await line.getByText(/about \d+ s left/).waitFor({ timeout: 15_000 });
    expect(await page.getByRole("button", { name: /Move to Bin$/ }).isDisabled()).toBe(true);
    await bothThemes(page, "proof-checking");

    await page.getByText(/selected files could not be removed|Success: Selected duplicates removed/).waitFor({
      timeout: 30_000,
    });
    expect(await line.count()).toBe(0);
    // One picture and one flipped picture stay: each content keeps a copy.
    const stays = await Promise.all(PICTURES.map(live));
    expect(stays.filter(Boolean)).toHaveLength(2);
    expect((await live("p1")) || (await live("p2"))).toBe(true);
    expect((await live("f1")) || (await live("f2"))).toBe(true);
    const text = await page.locator("body").innerText();
    expect(text).toContain("Error: 1 of 3 selected files could not be removed.");
    expect(text).toContain("plan.bmp: Not the same content as the copy that stays.");
    await bothThemes(page, "proof-removed");
  });

  it("Check Content splits the group into its two contents, each checked, with the line that says why", async () => {
    const { page } = run;
    await deepScan();
    const check = page.getByRole("button", { name: "Check Content" });
    await check.focus();
    await page.keyboard.press("Enter");
    await page.getByText("Content checked. Not the same content: plan.bmp.").waitFor({ timeout: 30_000 });
    const headers = await groupHeaders();
    expect(headers).toHaveLength(2);
    expect(headers[1]).toBe(`${headers[0]!.split(" — ")[0]}-2 — Hash Match`);
    expect(await page.getByTestId("content-checked").count()).toBe(2);
    expect(await page.getByTestId("not-the-same").allInnerTexts()).toEqual([
      "Not the same content: plan.bmp",
      "Not the same content: plan.bmp",
    ]);
    // Each part keeps one copy: one file ticked in each.
    expect(await page.locator("body").innerText()).toMatch(/2\s*Selected/);
    await page.mouse.move(500, 690);
    await screenshot(page, "proof-split-light");
    await page.getByRole("button", { name: "Dark Mode" }).dispatchEvent("click");
    await screenshot(page, "proof-split-dark");
    await page.getByRole("button", { name: "Light Mode" }).dispatchEvent("click");

    // The split is the core's too: both copies go, each proven the same as the copy that stays.
    await page.getByRole("button", { name: /Move to Bin$/ }).click();
    await page.getByText(/Success: Selected duplicates removed\. 2 files/).waitFor({ timeout: 30_000 });
    const stays = await Promise.all(PICTURES.map(live));
    expect(stays.filter(Boolean)).toHaveLength(2);
  });

  it("Cancel stops the check and removes nothing", async () => {
    const { page } = run;
    await deepScan();
    for (const id of PICTURES) await fakeControl(run.preview.fakeUrl, `content?id=${id}`, { rate: 50_000 });
    await page.getByRole("button", { name: /Move to Bin$/ }).click();
    await page
      .getByTestId("content-check-line")
      .getByText(/Checking content: /)
      .waitFor({ timeout: 15_000 });
    await page.getByTestId("content-check-line").getByRole("button", { name: "Cancel" }).click();
    await page.getByText("Content check cancelled: nothing was removed.").waitFor({ timeout: 5_000 });
    expect(await Promise.all(PICTURES.map(live))).toEqual([true, true, true, true]);
  });
  // Last: the setting is the core's, kept in this run's state folder for the tests after it.
  it("with quickXorHash trusted (the guide's switch), a removal downloads nothing, and so cannot tell the flipped picture", async () => {
    const { page } = run;
    await deepScan();
    const trust = async (on: boolean) => {
      await page.getByRole("button", { name: "Help" }).click();
      const guide = page.getByRole("dialog", { name: "Software User Guide" });
      const toggle = guide.getByRole("switch", { name: "Trust quickXorHash without checking content" });
      if ((await toggle.getAttribute("aria-checked")) !== String(on)) await toggle.click();
      await guide.locator(`[role="switch"][aria-checked="${on}"]`).waitFor();
      if (on) await screenshot(page, "proof-trust-switch-light");
      await guide.getByRole("button", { name: "Got it" }).click();
    };
    await trust(true);
    try {
      await page.getByRole("button", { name: /Move to Bin$/ }).click();
      await page.getByText(/Success: Selected duplicates removed\. 3 files/).waitFor({ timeout: 30_000 });
      expect(await page.getByTestId("content-check-line").count()).toBe(0);
      expect(await Promise.all(PICTURES.map(live))).toEqual([true, false, false, false]);
    } finally {
      await trust(false);
    }
  });
});

// Removal and the report through the preview, against the real core and the fake services: a quick
// scan of a small drive, the report written to the desktop folder, "Move to Bin" with one file the
// service refuses, then "Delete Permanent" of the rest after its question.
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  completeSignIn,
  fakeControl,
  newPage,
  openedUrls,
  resetServices,
  screenshot,
  startBrowser,
  startPreview,
  type BrowserSession,
  type Preview,
} from "./harness";

// Two name-and-size groups: pic.jpg three times (a1 kept), NOTES twice (a2 kept).
const NOTES = 'notes "v2", final.txt';
const DRIVE = {
  user: { displayName: "Ada Lovelace", mail: "ada@dupewise.test", userPrincipalName: "ada@dupewise.test" },
  drive_type: "personal",
  total: 16_106_127_360,
  children: [
    {
      name: "A",
      children: [
        { id: "a1", name: "pic.jpg", size: 1000, content: "pic", modified: 1_700_000_000 },
        { id: "a2", name: NOTES, size: 20, content: "notes", modified: 1_700_000_000 },
      ],
    },
    {
      name: "B",
      children: [
        { id: "b1", name: "pic.jpg", size: 1000, content: "pic", modified: 1_700_000_100 },
        { id: "b2", name: NOTES, size: 20, content: "notes", modified: 1_700_000_100 },
      ],
    },
    { name: "C", children: [{ id: "c1", name: "pic.jpg", size: 1000, content: "pic", modified: 1_700_000_200 }] },
  ],
};

const home = mkdtempSync(path.join(tmpdir(), "dupewise-cleanup-e2e-"));
const desktop = path.join(home, "Desktop here");

let preview: Preview;
let chromium: BrowserSession;
let browser: Browser;
let context: BrowserContext;
let page: Page;

beforeAll(async () => {
  // The core writes reports into the desktop folder that user-dirs.dirs names.
  mkdirSync(desktop, { recursive: true });
  mkdirSync(path.join(home, "config"), { recursive: true });
  writeFileSync(path.join(home, "config", "user-dirs.dirs"), `XDG_DESKTOP_DIR="${desktop}"\n`);
  process.env.XDG_CONFIG_HOME = path.join(home, "config");
  [preview, chromium] = await Promise.all([startPreview(), startBrowser()]);
  browser = chromium.browser;
});
afterAll(async () => {
  await chromium?.close();
  await preview?.stop();
  rmSync(home, { recursive: true, force: true });
});
beforeEach(async () => {
  await resetServices(preview);
  await fakeControl(preview.fakeUrl, "drive", DRIVE);
  ({ context, page } = await newPage(browser));
});
afterEach(async () => {
  await context.close();
});

async function signIn(): Promise<void> {
  await page.goto(preview.url);
  const before = (await openedUrls(preview.url)).length;
  await page.getByRole("button", { name: "Sign In Personal" }).click();
  let opened: string[] = [];
  for (let i = 0; i < 100 && opened.length <= before; i++) {
    opened = await openedUrls(preview.url);
    if (opened.length <= before) await page.waitForTimeout(50);
  }
  await completeSignIn(preview.url, opened[before]!);
  await page.getByText("Account Details").waitFor();
}

async function quickScanOfTheDrive(): Promise<void> {
  await page.getByRole("button", { name: "Folders", exact: true }).click();
  await page.getByRole("button", { name: "Scan Entire Drive" }).click();
  await page.getByRole("dialog", { name: "Select Scan Mode" }).getByText("Quick Scan").click();
  await page.getByText("Live Scan in Progress").waitFor({ state: "detached", timeout: 30_000 });
  await page.getByText("Name+Size Match").first().waitFor();
}

// The fake services' read-only control endpoints (GET).
async function controlGet(name: string): Promise<unknown> {
  const response = await fetch(`${preview.fakeUrl}/_control/${name}`);
  if (!response.ok) throw new Error(`control ${name}: ${response.status} ${await response.text()}`);
  return response.json();
}

const bodyText = () => page.locator("body").innerText();
const removalButton = (name: string) => page.getByRole("button", { name: new RegExp(`${name}$`) });

async function bothThemes(name: string): Promise<void> {
  await page.mouse.move(500, 690);
  await screenshot(page, `${name}-light`);
  await page.getByRole("button", { name: "Dark Mode" }).dispatchEvent("click");
  await screenshot(page, `${name}-dark`);
  await page.getByRole("button", { name: "Light Mode" }).dispatchEvent("click");
}

describe("cleanup", () => {
  it("exports the report to the desktop folder, then removes with a partial failure and a confirmed permanent delete", async () => {
    await signIn();
    await quickScanOfTheDrive();
    expect(await bodyText()).toMatch(/3\s*Selected/);

    // The report: every file of both groups, the kept copies included.
    await page.getByRole("button", { name: "Export Report" }).click();
    await page.getByText("Report saved successfully to Desktop: ").waitFor({ timeout: 15_000 });
    const reports = readdirSync(desktop).filter((name) => /^Corvane_Duplicate_Report_.*\.csv$/.test(name));
    expect(reports).toHaveLength(1);
    const report = readFileSync(path.join(desktop, reports[0]!), "utf8");
    const lines = report.split("\n");
    expect(lines[0]).toBe("Group ID,Match Type,File Name,Path,Size (Bytes),Type,Modified At");
    expect(lines).toHaveLength(7);
    expect(lines.filter((line) => line.includes('"pic.jpg"'))).toHaveLength(3);
    // A quote and a comma in a name stay inside the quoted field.
    expect(lines.filter((line) => line.includes('"notes ""v2"", final.txt"'))).toHaveLength(2);
    expect(report.endsWith("\n")).toBe(true);
    await bothThemes("cleanup-exported");

    // Move to Bin: the service refuses c1, the other two go to the recycle bin.
    await fakeControl(preview.fakeUrl, "canned", {
      method: "DELETE",
      path: "/v1.0/me/drive/items/c1",
      status: 403,
      json: { error: { code: "accessDenied", message: "Access denied" } },
    });
    await removalButton("Move to Bin").click();
    await page.getByText("Error: 1 of 3 selected files could not be removed.").waitFor({ timeout: 15_000 });
    const bin = (await controlGet("recycle_bin")) as { items: Array<{ id: string }> };
    expect(bin.items.map((item) => item.id).sort()).toEqual(["b1", "b2"]);
    const text = await bodyText();
    expect(text).toMatch(/1\s*Selected/);
    expect(text).not.toContain(NOTES);
    await bothThemes("cleanup-partial");

    // Delete Permanent asks first; Cancel sends nothing.
    await removalButton("Delete Permanent").click();
    const question = page.getByRole("dialog", { name: "Delete Permanent" });
    await question
      .getByText("Delete 1 file (1000 B) permanently? They cannot be restored from the recycle bin.")
      .waitFor();
    await bothThemes("cleanup-confirm");
    await question.getByRole("button", { name: "Cancel" }).click();
    expect(((await controlGet("item?id=c1")) as { deleted: unknown }).deleted).toBeFalsy();

    await removalButton("Delete Permanent").click();
    await page
      .getByRole("dialog", { name: "Delete Permanent" })
      .getByRole("button", { name: "Delete Permanently" })
      .click();
    await page
      .getByText("Success: Selected duplicates removed. 1 file, 1000 B deleted permanently.")
      .waitFor({ timeout: 15_000 });
    const binAfter = (await controlGet("recycle_bin")) as { items: Array<{ id: string }> };
    expect(binAfter.items.map((item) => item.id).sort()).toEqual(["b1", "b2"]);
    expect(((await controlGet("item?id=c1")) as { deleted: unknown }).deleted).toBeTruthy();
    expect(await controlGet("purged")).toEqual({ items: ["c1"] });
    await bothThemes("cleanup-done");
  });
});

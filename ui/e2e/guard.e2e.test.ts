// The removal's guard through the preview, against the real core and the fake services: the copy
// the page keeps is edited on another device after the scan, so its duplicates are not removed and
// the message line says why.
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  fakeControl,
  newPage,
  resetServices,
  screenshot,
  signInThroughPage,
  startBrowser,
  startPreview,
  type BrowserSession,
  type Preview,
} from "./harness";

const DRIVE = {
  user: { displayName: "Ada Lovelace", mail: "ada@dupewise.test", userPrincipalName: "ada@dupewise.test" },
  drive_type: "personal",
  children: [
    {
      name: "A",
      children: [
        { id: "a1", name: "pic.jpg", size: 1000, content: "pic", modified: 1_700_000_000 },
        { id: "a2", name: "notes.txt", size: 20, content: "notes", modified: 1_700_000_000 },
      ],
    },
    {
      name: "B",
      children: [
        { id: "b1", name: "pic.jpg", size: 1000, content: "pic", modified: 1_700_000_100 },
        { id: "b2", name: "notes.txt", size: 20, content: "notes", modified: 1_700_000_100 },
      ],
    },
  ],
};

let preview: Preview;
let chromium: BrowserSession;
let browser: Browser;
let context: BrowserContext;
let page: Page;

beforeAll(async () => {
  [preview, chromium] = await Promise.all([startPreview(), startBrowser()]);
  browser = chromium.browser;
});
afterAll(async () => {
  await chromium?.close();
  await preview?.stop();
});
beforeEach(async () => {
  await resetServices(preview);
  await fakeControl(preview.fakeUrl, "drive", DRIVE);
  ({ context, page } = await newPage(browser));
});
afterEach(async () => {
  await context.close();
});

async function controlGet(name: string): Promise<unknown> {
  const response = await fetch(`${preview.fakeUrl}/_control/${name}`);
  if (!response.ok) throw new Error(`control ${name}: ${response.status} ${await response.text()}`);
  return response.json();
}

const live = async (id: string) => !((await controlGet(`item?id=${id}`)) as { deleted: boolean }).deleted;

describe("the removal's guard", () => {
  it("leaves both copies when the kept one was edited after the scan, and says why", async () => {
    await page.goto(preview.url);
    await signInThroughPage(page, preview.url);
    await page.getByRole("button", { name: "Folders", exact: true }).click();
    await page.getByRole("button", { name: "Scan Entire Drive" }).click();
    await page.getByRole("dialog", { name: "Select Scan Mode" }).getByText("Quick Scan").click();
    await page.getByText("Live Scan in Progress").waitFor({ state: "detached", timeout: 30_000 });
    await page.getByText("Name+Size Match").first().waitFor();

    // Another device rewrites the kept picture (a1); notes.txt is left alone.
    await fakeControl(preview.fakeUrl, "change?id=a1", { content: "a different picture" });
    await page.getByRole("button", { name: /Move to Bin$/ }).click();
    await page.getByText("Error: 1 of 2 selected files could not be removed.").waitFor({ timeout: 15_000 });
    const reasons = page.getByRole("list", { name: "Files not removed" });
    await expect(reasons.getByRole("listitem").allInnerTexts()).resolves.toEqual([
      "pic.jpg: The copy that would be kept changed or is gone since the scan.",
    ]);
    expect(await live("a1")).toBe(true);
    expect(await live("b1")).toBe(true);
    expect(await live("b2")).toBe(false);
    await screenshot(page, "guard-kept-copy-changed-light");
  });
});

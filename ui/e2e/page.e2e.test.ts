// The page under hands and keys, through the preview against the real core and the fake services:
// dialogs over the whole window with the keyboard kept inside, keyboard reach on the folder and
// results screens, removal ticks, sign-in failures, messages that tell the truth, counts, the
// preview column at 1000 px, the audio filter and text previews.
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

const USER = { displayName: "Ada Lovelace", mail: "ada@dupewise.test", userPrincipalName: "ada@dupewise.test" };

// Two name-and-size groups (pic.jpg three times, notes.txt twice) and a pair of songs.
const DRIVE = {
  user: USER,
  drive_type: "personal",
  total: 16_106_127_360,
  children: [
    {
      name: "Holiday 2025 Photos",
      children: [
        { name: "pic.jpg", size: 1000, content: "pic" },
        { name: "notes.txt", size: 20, content: "first line of the notes" },
        { name: "song.mp3", size: 3000, content: "song" },
      ],
    },
    {
      name: "Backup",
      children: [
        { name: "pic.jpg", size: 1000, content: "pic" },
        { name: "notes.txt", size: 20, content: "first line of the notes" },
        { name: "song.mp3", size: 3000, content: "song" },
      ],
    },
    { name: "Old", children: [{ name: "pic.jpg", size: 1000, content: "pic" }] },
    { name: "Empty", children: [] },
    { name: "loose-a.txt", size: 5 },
    { name: "loose-b.txt", size: 6 },
  ],
};

let preview: Preview;
let chromium: BrowserSession;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let consoleLines: string[];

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
  consoleLines = [];
  page.on("console", (message) => consoleLines.push(message.text()));
});
afterEach(async () => {
  await context.close();
});

async function toggleTheme(): Promise<void> {
  const dark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
  await page.getByRole("button", { name: dark ? "Light Mode" : "Dark Mode" }).dispatchEvent("click");
}

async function bothThemes(name: string): Promise<void> {
  await page.mouse.move(500, 690);
  await screenshot(page, `${name}-light`);
  await toggleTheme();
  await screenshot(page, `${name}-dark`);
  await toggleTheme();
}

async function signedIn(): Promise<void> {
  await page.goto(preview.url);
  await signInThroughPage(page, preview.url);
}

async function toFolders(): Promise<void> {
  await signedIn();
  await page.getByRole("button", { name: "Folders", exact: true }).click();
  await page.getByText("Select Target Directories").waitFor();
}

async function quickScanOfTheDrive(): Promise<void> {
  await toFolders();
  await page.getByRole("button", { name: "Scan Entire Drive" }).click();
  await page.getByRole("dialog", { name: "Select Scan Mode" }).getByText("Quick Scan").click();
  await page.getByText("Live Scan in Progress").waitFor({ state: "detached", timeout: 30_000 });
  await page.getByText("Name+Size Match").first().waitFor();
}

const tile = (name: string) => page.getByTestId("folder-item").filter({ hasText: name });
const bodyText = () => page.locator("body").innerText();
const selectedCount = async () => /([\d,]+) Selected/.exec(await bodyText())?.[1];
const activeName = () =>
  page.evaluate(() => {
    const active = document.activeElement as HTMLElement | null;
    return active?.getAttribute("aria-label") || active?.textContent?.trim() || "";
  });
const activeInside = (selector: string) => page.evaluate((sel) => !!document.activeElement?.closest(sel), selector);

// Opens each dialog the way a user would; `opener` is the control that opened it.
interface DialogCase {
  name: string;
  prepare: () => Promise<void>;
  opener: () => ReturnType<Page["getByRole"]>;
  firstFocus: string;
}

const DIALOGS: DialogCase[] = [
  {
    name: "Select Scan Mode",
    prepare: toFolders,
    opener: () => page.getByRole("button", { name: "Scan Entire Drive" }),
    firstFocus: "Quick Scan",
  },
  {
    name: "Delete Permanent",
    prepare: quickScanOfTheDrive,
    opener: () => page.getByRole("button", { name: /Delete Permanent$/ }),
    firstFocus: "Cancel",
  },
  {
    name: "About Corvane",
    prepare: signedIn,
    opener: () => page.getByRole("button", { name: "Info" }),
    firstFocus: "Close",
  },
  {
    name: "Software User Guide",
    prepare: signedIn,
    opener: () => page.getByRole("button", { name: "Help" }),
    firstFocus: "Overview",
  },
  {
    name: "Close Application?",
    prepare: signedIn,
    opener: () => page.getByRole("button", { name: "Close", exact: true }),
    firstFocus: "No, Stay",
  },
];

describe("dialogs", () => {
  it.each(DIALOGS)("$name covers the window, centred, and the frame behind takes no click", async (dialog) => {
    await dialog.prepare();
    const screenBefore = await page.locator("main").innerText();
    await dialog.opener().click();
    const box = await page.getByRole("dialog", { name: dialog.name }).boundingBox();
    expect(box).not.toBeNull();
    expect(Math.abs(box!.x + box!.width / 2 - 500)).toBeLessThan(2);
    expect(Math.abs(box!.y + box!.height / 2 - 350)).toBeLessThan(2);
    // The backdrop is what lies under the sidebar's Home button and the title bar.
    const under = await page.evaluate(() =>
      [document.elementFromPoint(36, 100), document.elementFromPoint(300, 20)].map(
        (element) => !!element?.closest("#root"),
      ),
    );
    expect(under).toEqual([false, false]);
    await page.mouse.click(36, 100);
    await page.waitForTimeout(300);
    expect(await page.getByRole("dialog", { name: dialog.name }).count()).toBe(1);
    expect(await page.locator("main").innerText()).toBe(screenBefore);
    await bothThemes(`dialog-${dialog.name.replace(/\W+/g, "-").toLowerCase()}`);
  });

  it.each(DIALOGS)(
    "$name takes focus to $firstFocus, keeps Tab inside, closes on Escape and gives focus back",
    async (dialog) => {
      await dialog.prepare();
      await dialog.opener().focus();
      await page.keyboard.press("Enter");
      const frame = page.getByRole("dialog", { name: dialog.name });
      await frame.waitFor();
      expect(await activeName()).toContain(dialog.firstFocus);
      for (let i = 0; i < 12; i++) {
        await page.keyboard.press(i % 3 === 2 ? "Shift+Tab" : "Tab");
        expect(await activeInside('[role="dialog"]')).toBe(true);
      }
      await page.keyboard.press("Escape");
      await frame.waitFor({ state: "detached" });
      expect(await dialog.opener().evaluate((element) => element === document.activeElement)).toBe(true);
    },
  );

  it("Tab and Enter behind About never reach the sidebar", async () => {
    await signedIn();
    await page.getByRole("button", { name: "Info" }).click();
    await page.getByRole("dialog", { name: "About Corvane" }).waitFor();
    let reached = false;
    for (let i = 0; i < 15 && !reached; i++) {
      await page.keyboard.press("Tab");
      reached = await page.evaluate(() => document.activeElement?.getAttribute("aria-label") === "Folders");
    }
    expect(reached).toBe(false);
    await page.keyboard.press("Enter");
    await page.waitForTimeout(300);
    expect(await page.getByText("Account Details").count()).toBe(1);
  });
});

describe("keyboard on the folder and results screens", () => {
  it("tabs from the search field to the tiles, moves with arrows, picks with Space and opens with Enter", async () => {
    await toFolders();
    const search = page.getByPlaceholder("Search folders...");
    await search.focus();
    // The search field shows that it has the focus.
    const ring = await search.evaluate((input) => getComputedStyle(input.closest("label")!).boxShadow);
    expect(ring).not.toBe("none");
    let steps = 0;
    while (!(await activeInside('[role="option"]')) && steps++ < 10) await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("title"))).toBe("Holiday 2025 Photos");
    const tileRing = await page.evaluate(() => getComputedStyle(document.activeElement!).boxShadow);
    expect(tileRing).not.toBe("none");
    await page.keyboard.press("ArrowRight");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("title"))).toBe("Backup");
    await page.keyboard.press("Space");
    expect(await tile("Backup").getAttribute("aria-selected")).toBe("true");
    expect(await page.getByTestId("scope-line").textContent()).toBe("1 Item ready for analysis");
    await bothThemes("folders-keyboard");
    await page.keyboard.press("Enter");
    await page.getByRole("navigation", { name: "Breadcrumb" }).getByText("Backup").waitFor();
    await tile("song.mp3").waitFor();
  });

  it("names each tick box with its path, and rows answer Space and Enter", async () => {
    await quickScanOfTheDrive();
    for (const path of ["/drive/root:/Backup", "/drive/root:/Old"]) {
      expect(await page.getByRole("checkbox", { name: `Select pic.jpg in ${path}` }).count()).toBe(1);
    }
    const before = Number(await selectedCount());
    const rows = page.getByTestId("result-file");
    await rows.first().focus();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Space");
    expect(Number(await selectedCount())).toBe(before - 1);
    await page.keyboard.press("Enter");
    await page.getByText("Preview", { exact: true }).waitFor();
    const ring = await page.evaluate(() => getComputedStyle(document.activeElement!).boxShadow);
    expect(ring).not.toBe("none");
    await bothThemes("results-keyboard");
  });
});

describe("removal", () => {
  it("unticks the ids sent at the click, before the core answers", async () => {
    await quickScanOfTheDrive();
    expect(await selectedCount()).toBe("4");
    await fakeControl(preview.fakeUrl, "canned", {
      method: "DELETE",
      path: "/v1.0/me/drive/items/*",
      status: 204,
      delay_ms: 2500,
      repeat: 4,
    });
    await page.getByRole("button", { name: /Move to Bin$/ }).click();
    await page.waitForTimeout(300);
    // Still running: the buttons are disabled, and nothing counts as selected any more.
    expect(await page.getByRole("button", { name: /Move to Bin$/ }).isDisabled()).toBe(true);
    expect(await selectedCount()).toBe("0");
    expect(await page.getByRole("checkbox", { checked: true }).count()).toBe(0);
    await page.getByText("Success: Selected duplicates removed.").waitFor({ timeout: 15_000 });
  });
});

describe("Select All with nothing shown", () => {
  it("reads Select All, disabled, and leaves picks elsewhere alone", async () => {
    await toFolders();
    await tile("Holiday 2025 Photos").click();
    await tile("Backup").click();
    await page.getByPlaceholder("Search folders...").fill("no such name");
    await page.getByText("No items found in this directory.").waitFor();
    const button = page.getByRole("button", { name: "Select All" });
    expect(await button.isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Deselect All" }).count()).toBe(0);
    await bothThemes("folders-nothing-shown");
    await page.getByPlaceholder("Search folders...").fill("");
    expect(await page.getByTestId("selection-count").textContent()).toBe("2 of 6 selected");
  });
});

describe("sign-in", () => {
  it("shows the description of a failed exchange and keeps the details in the console", async () => {
    await page.goto(preview.url);
    await page.getByRole("button", { name: "Sign In Personal" }).click();
    await page.getByText("Authenticating with Microsoft").waitFor();
    await fetch(new URL("preview/callback", preview.url), {
      method: "POST",
      body: "corvane-dupewise://auth?code=never-issued",
    });
    const alert = page.getByRole("alert");
    await alert.waitFor();
    expect(await alert.textContent()).toBe("Sign-in failed: The provided value for the 'code' parameter is not valid.");
    expect(consoleLines.some((line) => line.startsWith("Sign-in failed:") && line.includes("Trace ID"))).toBe(true);
    await bothThemes("signin-failed");
  });
});

describe("messages", () => {
  it("clears the message line when a scan starts", async () => {
    await quickScanOfTheDrive();
    await page.getByRole("button", { name: /Move to Bin$/ }).click();
    await page.getByText("Success: Selected duplicates removed.").waitFor({ timeout: 15_000 });
    await page.getByRole("button", { name: "Start New Scan" }).click();
    await page.getByRole("button", { name: "Scan Entire Drive" }).click();
    await page.getByRole("dialog", { name: "Select Scan Mode" }).getByText("Quick Scan").click();
    await page.getByText("Quick Scan Engine").waitFor();
    expect(await page.getByText("Success: Selected duplicates removed.").count()).toBe(0);
  });

  it("says a stopped scan's results are partial", async () => {
    await toFolders();
    await fakeControl(preview.fakeUrl, "delay", { ms: 1500 });
    await page.getByRole("button", { name: "Scan Entire Drive" }).click();
    await page
      .getByRole("dialog", { name: "Select Scan Mode" })
      .getByRole("button", { name: /Deep Scan/ })
      .click();
    await page.getByRole("button", { name: "Stop Scan" }).click();
    await page.getByText("Live Scan in Progress").waitFor({ state: "detached", timeout: 30_000 });
    await page.getByText("Scan stopped: these results are partial.").waitFor();
    await fakeControl(preview.fakeUrl, "delay", { ms: 0 });
    await bothThemes("results-stopped");
  });

  it("shows Session Expired when the sign-in runs out during a scan", async () => {
    await toFolders();
    // Every access token issued so far is refused, and the refresh token is refused too.
    await fakeControl(preview.fakeUrl, "tokens", { expire_issued: true });
    await fakeControl(preview.fakeUrl, "canned", {
      method: "POST",
      path: "/consumers/oauth2/v2.0/token",
      status: 400,
      json: { error: "invalid_grant", error_description: "AADSTS70008: The refresh token has expired." },
      repeat: 5,
    });
    await page.getByRole("button", { name: "Scan Entire Drive" }).click();
    await page.getByRole("dialog", { name: "Select Scan Mode" }).getByText("Quick Scan").click();
    const expired = page.getByRole("alertdialog", { name: "Session Expired" });
    await expired.waitFor({ timeout: 30_000 });
    expect(await activeName()).toContain("Logout & Re-authenticate");
    await bothThemes("results-session-expired");
    await expired.getByRole("button", { name: /Logout/ }).click();
    await page.getByRole("button", { name: "Sign In Personal" }).waitFor();
  });

  it.each([
    { case: "a listing Graph answers 500 (read as empty by the core)", status: 500, detail: "holds 3 items" },
    { case: "a listing Graph answers 401", status: 401, detail: "Unauthorized" },
  ])("says a folder could not be loaded, with Retry: $case", async ({ status, detail }) => {
    await toFolders();
    await fakeControl(preview.fakeUrl, "canned", {
      method: "GET",
      path: "/v1.0/me/drive/items/*",
      status,
      json: { error: { code: "generalException", message: "Failure" } },
      repeat: 2,
    });
    await tile("Backup").dblclick();
    await page.getByText("Could not load this folder").waitFor();
    expect(await page.getByText("No items found in this directory.").count()).toBe(0);
    expect(await page.getByRole("alert").textContent()).toContain(detail);
    await bothThemes(`folders-failed-${status}`);
    await fetch(`${preview.fakeUrl}/_control/canned`, { method: "DELETE" });
    await page.getByRole("button", { name: "Retry" }).click();
    await tile("song.mp3").waitFor();
  });

  it("offers Retry on the dashboard after a failure", async () => {
    await fakeControl(preview.fakeUrl, "canned", {
      method: "GET",
      path: "/v1.0/me/drive",
      status: 500,
      json: { error: { code: "serviceNotAvailable", message: "Try later" } },
    });
    await page.goto(preview.url);
    await page.getByRole("button", { name: "Sign In Personal" }).waitFor();
    const { completeSignIn, openedUrls } = await import("./harness");
    // Earlier tests opened sign-in addresses too: only one opened after this click has this
    // sign-in's state and listener.
    const before = (await openedUrls(preview.url)).length;
    await page.getByRole("button", { name: "Sign In Personal" }).click();
    let opened: string[] = [];
    for (let i = 0; i < 100 && opened.length <= before; i++) {
      opened = await openedUrls(preview.url);
      if (opened.length <= before) await page.waitForTimeout(50);
    }
    await completeSignIn(preview.url, opened[before]!);
    await page.getByText("Failed to load").waitFor({ timeout: 20_000 });
    await bothThemes("dashboard-failed");
    await page.getByRole("button", { name: "Retry" }).click();
    await page.getByText("Account Details").waitFor({ timeout: 20_000 });
  });

  it("caps the ring at 100% and says by how much a drive is over its quota", async () => {
    await fakeControl(preview.fakeUrl, "drive", {
      ...DRIVE,
      total: 1_073_741_824,
      children: [{ name: "Huge", children: [{ name: "huge.bin", size: 32_212_254_720 }] }],
    });
    await signedIn();
    expect(await page.getByTestId("used-percent").textContent()).toBe("100%");
    expect(await bodyText()).toContain("Over quota by 29 GB");
    // The ring's drawing animation (800 ms) starts once its container has been measured.
    await page.waitForTimeout(1500);
    await bothThemes("dashboard-over-quota");
  });
});

describe("counts", () => {
  it("writes plurals and thousands separators, and the permanent question and success line say how much", async () => {
    // 1,001 copies of one file, one per folder, and one pair.
    await fakeControl(preview.fakeUrl, "drive", {
      ...DRIVE,
      children: [
        ...Array.from({ length: 1001 }, (_, i) => ({
          name: `f${i}`,
          children: [{ name: "same.txt", size: 10, content: "same" }],
        })),
        { name: "pair", children: [{ name: "one.bin", size: 1000, content: "one" }] },
        { name: "pair2", children: [{ name: "one.bin", size: 1000, content: "one" }] },
      ],
    });
    await quickScanOfTheDrive();
    const text = await bodyText();
    expect(text).toContain("1,003 Files");
    expect(text).toContain("1,001 Found");
    expect(text).toContain("2 Result Clusters");
    expect(text).toContain("Duplicate Clusters (2 groups)");
    expect(text).toContain("1,001 files");
    expect(text).toContain("1,001 Selected");
    await bothThemes("results-counts");

    await page.getByPlaceholder("Search duplicate files by name...").fill("one.bin");
    expect(await bodyText()).toMatch(/\b1 Result Cluster(?!s)/);
    expect(await bodyText()).toContain("Duplicate Clusters (1 group)");
    await page.getByRole("button", { name: /Delete Permanent$/ }).click();
    await page
      .getByRole("dialog", { name: "Delete Permanent" })
      .getByText("Delete 1 file (1000 B) permanently? They cannot be restored from the recycle bin.")
      .waitFor();
    await page.getByRole("button", { name: "Delete Permanently" }).click();
    await page
      .getByText("Success: Selected duplicates removed. 1 file, 1000 B deleted permanently.")
      .waitFor({ timeout: 15_000 });

    await page.getByRole("button", { name: "Clear search" }).click();
    await page.getByRole("button", { name: /Delete Permanent$/ }).click();
    await page
      .getByRole("dialog", { name: "Delete Permanent" })
      .getByText("Delete 1,000 files (9.77 KB) permanently? They cannot be restored from the recycle bin.")
      .waitFor();
    await bothThemes("dialog-delete-permanent-sizes");
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("button", { name: /Move to Bin$/ }).click();
    await page
      .getByText("Success: Selected duplicates removed. 1,000 files, 9.77 KB moved to the recycle bin.")
      .waitFor({ timeout: 60_000 });
  });
});

describe("the folder screen at 1000 px", () => {
  it("gives the tiles their width, opens the preview over them, and keeps the double click", async () => {
    // The fifth tile, in the rightmost column, is a folder: the panel opens over it.
    await fakeControl(preview.fakeUrl, "drive", {
      ...DRIVE,
      children: [
        ...DRIVE.children.slice(0, 4),
        { name: "Rightmost", children: [{ name: "inner.txt", size: 1 }] },
        ...DRIVE.children.slice(4),
      ],
    });
    await toFolders();
    // Five columns across the card's whole width: no column is kept for an empty preview.
    expect((await tile("Holiday 2025 Photos").boundingBox())!.width).toBeGreaterThan(160);
    const facts = tile("Holiday 2025 Photos").locator("div").nth(2);
    expect(await facts.evaluate((element) => element.scrollWidth <= element.clientWidth)).toBe(true);
    await bothThemes("folders-1000");

    // A single click opens the preview; the other tiles do not move.
    const before = await tile("loose-a.txt").boundingBox();
    await tile("loose-b.txt").click();
    await page.getByText("Preview", { exact: true }).waitFor();
    expect(await tile("loose-a.txt").boundingBox()).toEqual(before);
    await bothThemes("folders-1000-preview");

    // A double click on the tile under where the panel opens enters the folder.
    await page.getByRole("button", { name: "Close preview" }).click();
    const rightmost = tile("Rightmost");
    const box = (await rightmost.boundingBox())!;
    const panelLeft = 1000 - 12 - 240;
    expect(box.x + box.width / 2).toBeGreaterThan(panelLeft);
    await rightmost.dblclick();
    await page.getByRole("navigation", { name: "Breadcrumb" }).getByText("Rightmost").waitFor();
    await tile("inner.txt").waitFor();
  });
});

describe("also", () => {
  it("filters music with AUDIO", async () => {
    await quickScanOfTheDrive();
    await page.getByRole("button", { name: "audio", exact: true }).click();
    expect(await page.getByTestId("result-group").count()).toBe(1);
    expect((await page.getByTestId("result-file").allTextContents()).every((t) => t.includes("song.mp3"))).toBe(true);
    await bothThemes("results-audio");
  });

  it("previews a text file from the fake download address", async () => {
    await quickScanOfTheDrive();
    await page.getByTestId("result-file").filter({ hasText: "notes.txt" }).first().click();
    // The fake serves a text file's content as "Demo content of {name}" repeated to its size.
    await page.getByText("Demo content of note", { exact: true }).waitFor();
    await bothThemes("results-text-preview");
  });
});

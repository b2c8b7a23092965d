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

// Same content means the same hashes: three copies of the beach picture under two names, two
// reports, and two notes of one name and size whose content Graph gives no hash of (so only the
// quick scan, which has nothing to tell them apart by, groups them).
const DRIVE = {
  user: { displayName: "Ada Lovelace", mail: "ada@dupewise.test", userPrincipalName: "ada@dupewise.test" },
  children: [
    {
      name: "Photos",
      children: [
        { name: "beach.jpg", size: 2048, content: "sun" },
        { name: "notes.txt", size: 100, content: "alpha", hashes: "none" },
      ],
    },
    {
      name: "Docs",
      children: [
        { name: "Beach.JPG", size: 2048, content: "sun" },
        { name: "notes.txt", size: 100, content: "beta", hashes: "none" },
        { name: "report.pdf", size: 5000, content: "r" },
      ],
    },
    {
      name: "Backup",
      children: [
        { name: "beach copy.jpg", size: 2048, content: "sun" },
        { name: "report.pdf", size: 5000, content: "r" },
      ],
    },
  ],
};

let preview: Preview;
let chromium: BrowserSession;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let ids: Record<string, string>;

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
  ({ ids } = (await fakeControl(preview.fakeUrl, "drive", DRIVE)) as { ids: Record<string, string> });
  ({ context, page } = await newPage(browser));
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

async function toFolders(): Promise<void> {
  await page.goto(preview.url);
  await signInThroughPage(page, preview.url);
  await page.getByRole("button", { name: "Folders", exact: true }).click();
  await page.getByText("Select Target Directories").waitFor();
}

const tile = (name: string) => page.getByTestId("folder-item").filter({ hasText: name });
const scopeLine = () => page.getByTestId("scope-line").textContent();
// The Graph paths read for listings: children only, or every item read with `items`.
const childRequests = async (items = false) => {
  const response = await fetch(`${preview.fakeUrl}/_control/requests`);
  const { requests } = (await response.json()) as { requests: Array<{ method: string; path: string }> };
  return requests
    .filter((r) => r.method === "GET" && (items ? r.path.includes("/items/") : r.path.includes("/children")))
    .map((r) => decodeURIComponent(r.path));
};
const groupHeaders = () => page.getByTestId("group-header").allTextContents();
const figure = async (label: string) =>
  (await page.getByText(label, { exact: true }).locator("xpath=following-sibling::span").textContent()) ?? "";

describe("folder selection", () => {
  it("browses, picks across folders, keeps listings, and sends the picks in order to a quick scan", async () => {
    await toFolders();
    await tile("Photos").click();
    expect(await scopeLine()).toBe("1 Item ready for analysis");
    await page.getByRole("button", { name: "List View" }).click();
    await bothThemes("folders");

    await tile("Docs").dblclick();
    await page.getByRole("navigation", { name: "Breadcrumb" }).getByText("Docs").waitFor();
    await tile("report.pdf").waitFor();
    expect(await scopeLine()).toBe("Select items to scan (Folder or 2+ Files)");
    expect(await page.getByTestId("selection-count").textContent()).toBe("1 of 3 selected");
    expect(await page.getByRole("button", { name: "Start Scan" }).isDisabled()).toBe(true);
    await tile("Beach.JPG").click();
    expect(await scopeLine()).toBe("Select 1 more file to start");
    await tile("notes.txt").click();
    expect(await scopeLine()).toBe("3 Items ready for analysis");
    expect(await page.getByRole("button", { name: "Select All" }).count()).toBe(1);
    await page.getByRole("button", { name: "Grid View" }).click();
    await bothThemes("folders-docs-grid");

    // Back to the root: from the listing kept, without asking again.
    const before = (await childRequests()).length;
    await page.getByRole("navigation", { name: "Breadcrumb" }).getByText("Root").click();
    await tile("Photos").waitFor();
    expect((await childRequests()).length).toBe(before);
    await page.getByRole("button", { name: "Refresh Folder" }).click();
    await tile("Photos").waitFor();
    expect((await childRequests()).length).toBe(before + 1);

    await page.getByRole("button", { name: "Start Scan" }).click();
    await page.getByText("Deep Scan matches files by the content hash OneDrive reports").waitFor();
    await bothThemes("scan-mode");
    await fetch(`${preview.fakeUrl}/_control/requests`, { method: "DELETE" });
    await page.getByRole("button", { name: /Quick Scan/ }).click();

    await page.getByText("Quick Scan Engine").waitFor();
    await page.getByText("Live Scan in Progress").waitFor({ state: "detached" });
    // The core listed the picks in the order they were picked, the files of another folder too.
    const listed = [...new Set((await childRequests(true)).map((path) => /\/items\/([^/?]+)/.exec(path)?.[1]))];
    expect(listed.slice(0, 3)).toEqual([ids["/Photos"], ids["/Docs/Beach.JPG"], ids["/Docs/notes.txt"]]);
    expect(await groupHeaders()).toHaveLength(2);
    for (const header of await groupHeaders()) expect(header).toMatch(/^GROUP-\d — Name\+Size Match$/);
    expect(await figure("Analyzed")).toBe("4 Files");
    expect(await figure("Duplicates")).toBe("2 Found");
    expect(await figure("Waste")).toBe("2.1 KB");
    const names = await page.getByTestId("result-file").allTextContents();
    expect(names.join(" ")).toContain("/Docs");
    expect(names.join(" ")).not.toContain("report.pdf");
    await bothThemes("results-quick");

    // Filter and search.
    await page.getByRole("button", { name: "image", exact: true }).click();
    expect(await page.getByTestId("result-group").count()).toBe(1);
    expect(await page.getByText("1 Result Cluster", { exact: true }).count()).toBe(1);
    await page.getByRole("button", { name: "document", exact: true }).click();
    expect((await page.getByTestId("result-file").allTextContents()).every((t) => t.includes("notes.txt"))).toBe(true);
    await page.getByRole("button", { name: "all", exact: true }).click();
    await page.getByPlaceholder("Search duplicate files by name...").fill("BEACH");
    expect(await page.getByTestId("result-group").count()).toBe(1);
    await page.getByPlaceholder("Search duplicate files by name...").fill("nothing like it");
    await page.getByText("No duplicates found matching filter.").waitFor();
    await page.getByRole("button", { name: "Clear search" }).click();
    expect(await page.getByTestId("result-group").count()).toBe(2);
    // The totals are those of the scan, whatever the filter.
    expect(await figure("Duplicates")).toBe("2 Found");
  });

  it("shows the loading view and the failure of a listing", async () => {
    await page.goto(preview.url);
    await signInThroughPage(page, preview.url);
    await fakeControl(preview.fakeUrl, "delay", { ms: 2000 });
    await page.getByRole("button", { name: "Folders", exact: true }).click();
    await page.getByText("Loading OneDrive Folders...").waitFor();
    await bothThemes("folders-loading");
    await fakeControl(preview.fakeUrl, "delay", { ms: 0 });
    await page.getByText("Select Target Directories").waitFor();

    await fakeControl(preview.fakeUrl, "canned", {
      method: "GET",
      path: "/v1.0/me/drive/items/*",
      status: 401,
      json: { error: { code: "InvalidAuthenticationToken", message: "Access token has expired." } },
    });
    await tile("Docs").dblclick();
    await page.getByText("Could not load this folder").waitFor();
    expect(await page.getByRole("alert").textContent()).toContain("Unauthorized");
    await bothThemes("folders-failed");
  });
});

describe("scanning", () => {
  it("scans the entire drive deeply and labels content groups Hash Match", async () => {
    await toFolders();
    await page.getByRole("button", { name: "Scan Entire Drive" }).click();
    await page.getByRole("button", { name: /Deep Scan/ }).click();
    await page.getByText("Deep Scan Engine").waitFor();
    await page.getByText("Live Scan in Progress").waitFor({ state: "detached" });
    const headers = await groupHeaders();
    expect(headers).toHaveLength(2);
    for (const header of headers) expect(header).toMatch(/^GROUP-\d — Hash Match$/);
    expect(await figure("Analyzed")).toBe("7 Files");
    expect(await figure("Duplicates")).toBe("3 Found");
    const beach = page.getByTestId("result-group").filter({ hasText: "beach copy.jpg" });
    expect(await beach.getByTestId("result-file").count()).toBe(3);
    // Every file but each group's first is ticked.
    const ticks = await page
      .getByRole("checkbox")
      .evaluateAll((boxes) => boxes.map((b) => b.getAttribute("aria-checked")));
    expect(ticks.filter((t) => t === "true")).toHaveLength(3);
    await bothThemes("results-deep");
  });

  it("streams groups while the scan runs, keeps a second scan from starting, and stops on request", async () => {
    // Folder by folder (a drive whose service refuses the delta feed), so the listing is slow and
    // per folder, as these steps need.
    await fakeControl(preview.fakeUrl, "delta", { refuse: 403 });
    await fakeControl(preview.fakeUrl, "generate", { folders: 400, files: 4000, dupes: 0.3, seed: 7 });
    await fakeControl(preview.fakeUrl, "delay", { ms: 250 });
    await toFolders();
    await page.getByRole("button", { name: "Scan Entire Drive" }).click();
    await page.getByRole("button", { name: /Quick Scan/ }).click();
    await page.getByText("Live Scan in Progress").waitFor();
    // Groups show up before the scan has answered.
    await page.getByTestId("result-group").first().waitFor({ timeout: 30_000 });
    expect(await page.getByText("Live Scan in Progress").count()).toBe(1);
    expect(await page.getByTestId("live-line").textContent()).toMatch(
      /— (Listing files|Scanning\.\.\. Found \d+ files)/,
    );
    await bothThemes("results-streaming");

    // Back on the folder screen both launch buttons are disabled.
    await page.getByRole("button", { name: "Folders", exact: true }).click();
    await page.getByText("Select Target Directories").waitFor();
    expect(await page.getByRole("button", { name: /Scanning\.\.\./ }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Scan Entire Drive" }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Logout" }).isDisabled()).toBe(true);

    await page.getByRole("button", { name: "Results", exact: true }).click();
    await page.getByRole("button", { name: "Stop Scan" }).click();
    // "Cancelling..." (disabled) lasts until the core answers, which may already have happened.
    expect(
      await page
        .getByRole("button", { name: "Cancelling..." })
        .evaluateAll((buttons) => buttons.every((b) => (b as HTMLButtonElement).disabled)),
    ).toBe(true);
    await page.getByText("Live Scan in Progress").waitFor({ state: "detached", timeout: 30_000 });
    const analyzed = Number((await figure("Analyzed")).replace(/ Files?$/, "").replaceAll(",", ""));
    expect(analyzed).toBeGreaterThan(0);
    expect(analyzed).toBeLessThan(4000);
    expect(await page.getByTestId("result-group").count()).toBeGreaterThan(0);
    expect(await page.getByRole("button", { name: "Logout" }).isDisabled()).toBe(false);
    await fakeControl(preview.fakeUrl, "delay", { ms: 0 });
  });

  it("pages the groups: 20, then 20 more with Load More Groups and on scrolling near the bottom", async () => {
    await fakeControl(preview.fakeUrl, "generate", { folders: 20, files: 400, dupes: 0.5, seed: 3 });
    await toFolders();
    await page.getByRole("button", { name: "Scan Entire Drive" }).click();
    await page.getByRole("button", { name: /Quick Scan/ }).click();
    await page.getByText("Live Scan in Progress").waitFor({ state: "detached" });
    const clusters = Number((await page.getByText(/Result Clusters$/).textContent())!.split(" ")[0]);
    expect(clusters).toBeGreaterThan(60);
    const drawn = (count: number) =>
      page.waitForFunction((n) => document.querySelectorAll('[data-testid="result-group"]').length === n, count);
    expect(await page.getByTestId("result-group").count()).toBe(20);
    // A click without scrolling the list (a scroll near the bottom loads more by itself).
    await page.getByRole("button", { name: "Load More Groups" }).dispatchEvent("click");
    await drawn(40);
    await page.getByTestId("results-list").evaluate((list) => {
      list.scrollTop = list.scrollHeight;
    });
    await drawn(60);
  });
});

describe("scanning with removals and unreadable folders", () => {
  const backupChildren = async () => {
    await fakeControl(preview.fakeUrl, "tokens", { valid: ["test-reader"] });
    const response = await fetch(
      `${preview.fakeUrl}/v1.0/me/drive/items/${encodeURIComponent(ids["/Backup"])}/children?$top=999`,
      { headers: { Authorization: "Bearer test-reader" } },
    );
    expect(response.status).toBe(200);
    return response.json();
  };
  const listedNames = async () => (await page.getByTestId("result-file").allTextContents()).join(" ");

  it("says in yellow how many folders could not be read", async () => {
    // Folder by folder (a drive whose service refuses the delta feed), so the listing is slow and
    // per folder, as these steps need.
    await fakeControl(preview.fakeUrl, "delta", { refuse: 403 });
    await fakeControl(preview.fakeUrl, "canned", {
      method: "GET",
      path: `/v1.0/me/drive/items/${ids["/Backup"]}/children*`,
      status: 403,
      json: { error: { code: "accessDenied", message: "Access denied" } },
      repeat: 5,
    });
    await toFolders();
    await page.getByRole("button", { name: "Scan Entire Drive" }).click();
    await page.getByRole("button", { name: /Deep Scan/ }).click();
    await page.getByText("Live Scan in Progress").waitFor({ state: "detached" });
    const line = page.getByText("1 folder could not be read; its files are missing from these results.");
    await line.waitFor();
    expect(await line.getAttribute("class")).toContain("yellow");
    expect(await groupHeaders()).toHaveLength(1);
    expect(await listedNames()).not.toContain("beach copy.jpg");
    await bothThemes("results-skipped");
  });

  it("keeps a file removed while the scan streams out of later updates and the answer", async () => {
    // Folder by folder (a drive whose service refuses the delta feed), so the listing is slow and
    // per folder, as these steps need.
    await fakeControl(preview.fakeUrl, "delta", { refuse: 403 });
    // The backup folder answers late, so its copy of the picture updates a group already shown.
    await fakeControl(preview.fakeUrl, "canned", {
      method: "GET",
      path: `/v1.0/me/drive/items/${ids["/Backup"]}/children*`,
      status: 200,
      json: await backupChildren(),
      delay_ms: 4000,
    });
    await toFolders();
    await page.getByRole("button", { name: "Scan Entire Drive" }).click();
    await page.getByRole("button", { name: /Deep Scan/ }).click();
    await page.getByTestId("result-group").first().waitFor();
    expect(await page.getByText("Live Scan in Progress").count()).toBe(1);
    expect(await listedNames()).toContain("Beach.JPG");
    await page.getByRole("button", { name: /Move to Bin/ }).click();
    await page.getByText("Success: Selected duplicates removed.").waitFor();
    expect(await listedNames()).not.toContain("Beach.JPG");

    await page.getByText("Live Scan in Progress").waitFor({ state: "detached", timeout: 30_000 });
    const names = await listedNames();
    expect(names).not.toContain("Beach.JPG");
    expect(names).toContain("beach copy.jpg");
    expect(await groupHeaders()).toHaveLength(2);
    // beach.jpg + beach copy.jpg, and the two reports.
    expect(await figure("Duplicates")).toBe("2 Found");
    const bin = (await (await fetch(`${preview.fakeUrl}/_control/recycle_bin`)).json()) as {
      items: Array<{ name: string }>;
    };
    expect(bin.items.map((i) => i.name)).toEqual(["Beach.JPG"]);
  });

  it("drops only what the core removed and says how many could not be removed", async () => {
    await fakeControl(preview.fakeUrl, "canned", {
      method: "DELETE",
      path: `/v1.0/me/drive/items/${ids["/Backup/report.pdf"]}`,
      status: 403,
      json: { error: { code: "accessDenied", message: "Access denied" } },
      repeat: 5,
    });
    await toFolders();
    await page.getByRole("button", { name: "Scan Entire Drive" }).click();
    await page.getByRole("button", { name: /Deep Scan/ }).click();
    await page.getByText("Live Scan in Progress").waitFor({ state: "detached" });
    expect(await page.getByText("3 Selected").count()).toBe(1);
    await page.getByRole("button", { name: /Move to Bin/ }).click();
    await page.getByText("Error: 1 of 3 selected files could not be removed.").waitFor();
    expect(await groupHeaders()).toHaveLength(1);
    expect(await figure("Duplicates")).toBe("1 Found");
    // The report not removed stays listed and ticked.
    const report = page.getByRole("checkbox", { name: "Select report.pdf" }).nth(1);
    expect(await report.getAttribute("aria-checked")).toBe("true");
    await bothThemes("results-partial-removal");
  });
});

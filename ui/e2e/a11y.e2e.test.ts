// axe-core on every screen and dialog, light and dark, through the preview: no violation of
// impact "serious" or "critical".
import AxeBuilder from "@axe-core/playwright";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  fakeControl,
  newPage,
  resetServices,
  signInThroughPage,
  startBrowser,
  startPreview,
  type BrowserSession,
  type Preview,
} from "./harness";

const DRIVE = {
  user: { displayName: "Ada Lovelace", mail: "ada@dupewise.test", userPrincipalName: "ada@dupewise.test" },
  drive_type: "personal",
  total: 16_106_127_360,
  children: [
    {
      name: "Photos",
      children: [
        { name: "pic.jpg", size: 1000 },
        { name: "notes.txt", size: 20, content: "n" },
      ],
    },
    {
      name: "Backup",
      children: [
        { name: "pic.jpg", size: 1000 },
        { name: "notes.txt", size: 20, content: "n" },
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

interface Finding {
  id: string;
  impact: string | null | undefined;
  nodes: string[];
}

// The serious and critical findings in the page as it is, light and then dark.
async function findings(): Promise<Record<"light" | "dark", Finding[]>> {
  const run = async () => {
    // Animations settled (dialogs fade and scale in), so colours are read at their final values.
    await page.waitForTimeout(400);
    const result = await new AxeBuilder({ page }).analyze();
    return result.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => ({
        id: v.id,
        impact: v.impact,
        nodes: v.nodes.map((n) => `${n.target.join(" ")}: ${n.any[0]?.message ?? n.failureSummary ?? ""}`),
      }));
  };
  const light = await run();
  await page.getByRole("button", { name: "Dark Mode" }).dispatchEvent("click");
  const dark = await run();
  await page.getByRole("button", { name: "Light Mode" }).dispatchEvent("click");
  return { light, dark };
}

async function signedIn(): Promise<void> {
  await page.goto(preview.url);
  await signInThroughPage(page, preview.url);
  await page.waitForTimeout(900); // the donut's drawing animation
}

async function toFolders(): Promise<void> {
  await signedIn();
  await page.getByRole("button", { name: "Folders", exact: true }).click();
  await page.getByText("Select Target Directories").waitFor();
}

async function toResults(): Promise<void> {
  await toFolders();
  await page.getByRole("button", { name: "Scan Entire Drive" }).click();
  await page.getByRole("dialog", { name: "Select Scan Mode" }).getByText("Quick Scan").click();
  await page.getByText("Live Scan in Progress").waitFor({ state: "detached", timeout: 30_000 });
  await page.getByText("Name+Size Match").first().waitFor();
}

// A deep scan of two copies of a picture and two of the same picture upside down (one size, one
// quickXorHash), whose downloads the fake serves at `rate` bytes a second.
async function toPictureResults(rate?: number): Promise<void> {
  const picture = (flip: boolean) => ({ bmp: { width: 1920, height: 160, seed: 3, flip } });
  await fakeControl(preview.fakeUrl, "drive", {
    ...DRIVE,
    children: ["A", "B", "C", "D"].map((name, i) => ({
      name,
      children: [{ id: `bmp${i}`, name: "plan.bmp", data: picture(i % 2 === 1), hashes: "quickxor" }],
    })),
  });
  for (const id of rate ? ["bmp0", "bmp1", "bmp2", "bmp3"] : [])
    await fakeControl(preview.fakeUrl, `content?id=${id}`, { rate });
  await toFolders();
  await page.getByRole("button", { name: "Scan Entire Drive" }).click();
  await page.getByRole("dialog", { name: "Select Scan Mode" }).getByText("Deep Scan", { exact: true }).click();
  await page.getByText("Live Scan in Progress").waitFor({ state: "detached", timeout: 30_000 });
  await page.getByText("Hash Match").first().waitFor();
}

const CASES: Array<{ name: string; reach: () => Promise<void> }> = [
  {
    name: "sign-in",
    reach: async () => {
      await page.goto(preview.url);
      await page.getByRole("button", { name: "Sign In Personal" }).waitFor();
    },
  },
  {
    name: "sign-in waiting",
    reach: async () => {
      await page.goto(preview.url);
      await page.getByRole("button", { name: "Sign In Personal" }).click();
      await page.getByText("Authenticating with Microsoft").waitFor();
    },
  },
  {
    name: "sign-in failed",
    reach: async () => {
      await page.goto(preview.url);
      await page.getByRole("button", { name: "Sign In Personal" }).click();
      await page.getByText("Authenticating with Microsoft").waitFor();
      await fetch(new URL("preview/callback", preview.url), {
        method: "POST",
        body: "corvane-dupewise://auth?code=never-issued",
      });
      await page.getByRole("alert").waitFor();
    },
  },
  { name: "dashboard", reach: signedIn },
  { name: "folders, grid", reach: toFolders },
  {
    name: "folders, list, with a preview",
    reach: async () => {
      await toFolders();
      await page.getByRole("button", { name: "List View" }).click();
      await page.getByTestId("folder-item").filter({ hasText: "Photos" }).click();
      await page.getByText("Directory").waitFor();
    },
  },
  {
    name: "folder that could not be loaded",
    reach: async () => {
      await toFolders();
      await fakeControl(preview.fakeUrl, "canned", { method: "GET", path: "/v1.0/me/drive/items/*", status: 401 });
      await page.getByTestId("folder-item").filter({ hasText: "Backup" }).dblclick();
      await page.getByText("Could not load this folder").waitFor();
    },
  },
  {
    name: "no scan results",
    reach: async () => {
      await signedIn();
      await page.getByRole("button", { name: "Results", exact: true }).click();
      await page.getByText("No Scan Results").waitFor();
    },
  },
  // Before any removal: the journal of this run is still empty.
  {
    name: "history, nothing removed yet",
    reach: async () => {
      await signedIn();
      await page.getByRole("button", { name: "History", exact: true }).click();
      await page.getByText("Nothing removed yet.").waitFor();
    },
  },
  {
    name: "results with Undo after Move to Bin",
    reach: async () => {
      await toResults();
      await page.getByRole("button", { name: /Move to Bin$/ }).click();
      await page.getByRole("button", { name: "Undo" }).waitFor({ timeout: 15_000 });
    },
  },
  {
    name: "history of a removal",
    reach: async () => {
      await signedIn();
      await page.getByRole("button", { name: "History", exact: true }).click();
      await page.getByTestId("history-session").first().waitFor();
      await page
        .getByRole("button", { name: /^Restore / })
        .first()
        .waitFor();
    },
  },
  {
    name: "results with a text preview",
    reach: async () => {
      await toResults();
      await page.getByTestId("result-file").filter({ hasText: "notes.txt" }).first().click();
      await page.getByText("Preview", { exact: true }).waitFor();
    },
  },
  {
    name: "results while a removal checks content",
    reach: async () => {
      await toPictureResults(100_000);
      await page.getByRole("button", { name: /Move to Bin$/ }).click();
      await page
        .getByTestId("content-check-line")
        .getByText(/Checking content: /)
        .waitFor({ timeout: 15_000 });
    },
  },
  {
    name: "results after Check Content found different pictures",
    reach: async () => {
      await toPictureResults();
      await page.getByRole("button", { name: "Check Content" }).click();
      await page.getByText("Content checked. Not the same content: plan.bmp.").waitFor({ timeout: 30_000 });
      await page.getByTestId("not-the-same").first().waitFor();
    },
  },
  {
    name: "Select Scan Mode",
    reach: async () => {
      await toFolders();
      await page.getByRole("button", { name: "Scan Entire Drive" }).click();
      await page.getByRole("dialog", { name: "Select Scan Mode" }).waitFor();
    },
  },
  {
    name: "Delete Permanent",
    reach: async () => {
      await toResults();
      await page.getByRole("button", { name: /Delete Permanent$/ }).click();
      await page.getByRole("dialog", { name: "Delete Permanent" }).waitFor();
    },
  },
  {
    name: "Keep rules",
    reach: async () => {
      await toResults();
      await page.getByRole("button", { name: "Keep rules" }).click();
      await page
        .getByRole("dialog", { name: "Keep rules" })
        .getByRole("button", { name: "Add Keep files in these folders" })
        .click();
    },
  },
  {
    name: "About",
    reach: async () => {
      await signedIn();
      await page.getByRole("button", { name: "Info" }).click();
      await page.getByRole("dialog", { name: "About Corvane" }).waitFor();
    },
  },
  {
    name: "User Guide",
    reach: async () => {
      await signedIn();
      await page.getByRole("button", { name: "Help" }).click();
      await page.getByRole("dialog", { name: "Software User Guide" }).waitFor();
    },
  },
  {
    name: "Exit",
    reach: async () => {
      await signedIn();
      await page.getByRole("button", { name: "Close", exact: true }).click();
      await page.getByRole("dialog", { name: "Close Application?" }).waitFor();
    },
  },
  {
    name: "Session Expired",
    reach: async () => {
      await toFolders();
      await fakeControl(preview.fakeUrl, "tokens", { expire_issued: true });
      await fakeControl(preview.fakeUrl, "canned", {
        method: "POST",
        path: "/consumers/oauth2/v2.0/token",
        status: 400,
        json: { error: "invalid_grant", error_description: "AADSTS70008: expired" },
        repeat: 3,
      });
      await page.getByRole("button", { name: "Home", exact: true }).click();
      await page.getByRole("alertdialog", { name: "Session Expired" }).waitFor({ timeout: 20_000 });
    },
  },
];

describe("accessibility", () => {
  it.each(CASES)("$name: nothing serious or critical, light and dark", async ({ reach }) => {
    await reach();
    expect(await findings()).toEqual({ light: [], dark: [] });
  });
});

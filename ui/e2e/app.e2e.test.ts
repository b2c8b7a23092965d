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

// A drive whose figures are easy to check: 5 GiB used of 15 GiB.
const DRIVE = {
  user: { displayName: "Ada Lovelace", mail: "ada@dupewise.test", userPrincipalName: "ada@dupewise.test" },
  drive_type: "personal",
  total: 16_106_127_360,
  children: [{ name: "Big", children: [{ name: "archive.bin", size: 5_368_709_120 }] }],
};

let preview: Preview;
let chromium: BrowserSession;
let browser: Browser;
let context: BrowserContext;
let page: Page;
const consoleLines: string[] = [];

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
  consoleLines.length = 0;
  page.on("console", (message) => consoleLines.push(message.text()));
});
afterEach(async () => {
  await context.close();
});

async function open(): Promise<void> {
  await page.goto(preview.url);
}

let landing = "";

async function signIn(kind: "Personal" | "Business" = "Personal"): Promise<string> {
  const before = (await openedUrls(preview.url)).length;
  await page.getByRole("button", { name: `Sign In ${kind}` }).click();
  await page.getByText("Authenticating with Microsoft").waitFor();
  let opened: string[] = [];
  for (let i = 0; i < 100 && opened.length <= before; i++) {
    opened = await openedUrls(preview.url);
    if (opened.length <= before) await page.waitForTimeout(50);
  }
  const authUrl = opened[before];
  expect(authUrl).toBeDefined();
  landing = await completeSignIn(preview.url, authUrl);
  await page.getByText("Account Details").waitFor();
  return authUrl;
}

async function toggleTheme(): Promise<void> {
  const dark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
  // Dialogs cover the title bar; the click is dispatched to the button itself.
  await page.getByRole("button", { name: dark ? "Light Mode" : "Dark Mode" }).dispatchEvent("click");
}

// Light, then dark; the theme is left as it was found.
async function bothThemes(name: string): Promise<void> {
  await page.mouse.move(500, 690); // the status bar: no hover effects in the pictures
  await screenshot(page, `${name}-light`);
  await toggleTheme();
  await screenshot(page, `${name}-dark`);
  await toggleTheme();
}

async function grantRequests(): Promise<Array<{ method: string; path: string; body?: string }>> {
  const response = await fetch(`${preview.fakeUrl}/_control/requests`);
  return ((await response.json()) as { requests: Array<{ method: string; path: string; body?: string }> }).requests;
}

describe("sign-in", () => {
  it("opens Microsoft's page, takes the callback and shows the dashboard", async () => {
    await open();
    await page.getByText("Advanced Dupewise Management").waitFor();
    expect(await page.getByRole("navigation").count()).toBe(0);
    await bothThemes("signin");

    const authUrl = await signIn("Business");
    expect(new URL(authUrl).pathname).toBe("/common/oauth2/v2.0/authorize");
    // The demo's app is a public client: the browser came back to the core's own listener.
    expect(new URL(authUrl).searchParams.get("redirect_uri")).toMatch(/^http:\/\/localhost:\d+$/);
    expect(await page.getByText("Business Account").count()).toBe(0); // the drive is personal
    await page.getByText("Personal Account").waitFor();
    expect(await page.getByRole("navigation").count()).toBe(1);
    expect(landing).toContain("Signed in. You can close this tab and return to Dupewise.");
  });

  it("still signs in with a code that comes back through the URL scheme", async () => {
    await open();
    await page.getByRole("button", { name: "Sign In Personal" }).click();
    await page.getByText("Authenticating with Microsoft").waitFor();
    await fakeControl(preview.fakeUrl, "codes", { code: "scheme-code" });
    const response = await fetch(new URL("preview/callback", preview.url), {
      method: "POST",
      body: "corvane-dupewise://auth?code=scheme-code&state=12345:onedrive",
    });
    expect(response.status).toBe(204);
    await page.getByText("Account Details").waitFor();
  });

  it("shows the waiting view, and Cancel makes a late callback change nothing", async () => {
    await open();
    await page.getByRole("button", { name: "Sign In Personal" }).click();
    await page
      .getByText("Please complete the sign-in in your browser. This window will update automatically.")
      .waitFor();
    await bothThemes("signin-waiting");
    const opened = await openedUrls(preview.url);
    const authUrl = opened[opened.length - 1];
    expect(new URL(authUrl).pathname).toBe("/consumers/oauth2/v2.0/authorize");
    await page.getByRole("button", { name: "Cancel" }).click();
    // The listener closed at once: the browser's late answer finds nobody.
    await expect(completeSignIn(preview.url, authUrl)).rejects.toThrow();
    await page.waitForTimeout(500);
    await page.getByRole("button", { name: "Sign In Personal" }).waitFor();
    expect(await page.getByText("Account Details").count()).toBe(0);
  });

  it("shows the core's text when the exchange fails, and a new attempt clears it", async () => {
    await open();
    await page.getByRole("button", { name: "Sign In Personal" }).click();
    await page.getByText("Authenticating with Microsoft").waitFor();
    const response = await fetch(new URL("preview/callback", preview.url), {
      method: "POST",
      body: "corvane-dupewise://auth?code=never-issued",
    });
    expect(response.status).toBe(204);
    const alert = page.getByRole("alert");
    await alert.waitFor();
    expect(await alert.textContent()).toContain("The provided value for the 'code' parameter is not valid.");
    await bothThemes("signin-error");
    await page.getByRole("button", { name: "Sign In Personal" }).click();
    expect(await page.getByRole("alert").count()).toBe(0);
  });
});

describe("dashboard", () => {
  it("shows the account, the figures and the donut's tooltip", async () => {
    await open();
    await signIn();
    const text = (await page.locator("main").textContent()) ?? "";
    for (const expected of ["Ada Lovelace", "ada@dupewise.test", "5 GB", "10 GB", "15 GB", "33%", "Demo Land"]) {
      expect(text).toContain(expected);
    }
    expect(await page.getByTestId("region").textContent()).toBe("REGION: Demo Land");
    await page.waitForTimeout(900); // the donut's drawing animation
    await bothThemes("dashboard");

    const sectors = page.locator(".recharts-pie-sector path, path.recharts-sector");
    expect(await sectors.count()).toBe(2);
    const fills = await sectors.evaluateAll((paths) => paths.map((p) => p.getAttribute("fill")));
    expect(fills).toEqual(["#005a9e", "#00bcf2"]);
    // The pointer on the ring, in the middle of each segment: the chart starts at three o'clock and
    // turns counter-clockwise; "Used Space" is a third of it.
    const surface = await page.locator(".recharts-surface").boundingBox();
    expect(surface).not.toBeNull();
    const ring = (degrees: number) => {
      const radians = (degrees * Math.PI) / 180;
      return [
        surface!.x + surface!.width / 2 + 110 * Math.cos(radians),
        surface!.y + surface!.height / 2 - 110 * Math.sin(radians),
      ];
    };
    await page.mouse.move(...(ring(60) as [number, number]));
    const tooltip = page.locator(".recharts-tooltip-wrapper");
    await tooltip.getByText("5.00 GB").waitFor();
    expect(await tooltip.textContent()).toContain("Used Space");
    await page.mouse.move(...(ring(240) as [number, number]));
    await tooltip.getByText("10.00 GB").waitFor();
    expect(await tooltip.textContent()).toContain("Available");
    await screenshot(page, "dashboard-tooltip-light");
  });

  it("renews an expired access token with the refresh token and loads again, without the dialog", async () => {
    await open();
    await signIn();
    await fetch(`${preview.fakeUrl}/_control/requests`, { method: "DELETE" });
    await fakeControl(preview.fakeUrl, "tokens", { expire_issued: true });
    // Re-entering the dashboard loads it again with the expired token.
    await page.getByRole("button", { name: "Folders", exact: true }).click();
    await page.getByRole("button", { name: "Home", exact: true }).click();
    await page.getByText("Account Details").waitFor();
    await page.waitForTimeout(300);
    expect(await page.getByText("Session Expired").count()).toBe(0);
    const grants = (await grantRequests()).filter((r) => r.path.endsWith("/oauth2/v2.0/token"));
    expect(grants).toHaveLength(1);
    expect(consoleLines).toContain("Token refreshed successfully.");
  });

  it("opens Session Expired when the renewal is refused, and its button signs out", async () => {
    await open();
    await signIn();
    await fakeControl(preview.fakeUrl, "tokens", { expire_issued: true });
    await fakeControl(preview.fakeUrl, "canned", {
      method: "POST",
      path: "/consumers/oauth2/v2.0/token",
      status: 400,
      json: { error: "invalid_grant", error_description: "AADSTS70000: The refresh token has expired." },
    });
    await page.getByRole("button", { name: "Folders", exact: true }).click();
    await page.getByRole("button", { name: "Home", exact: true }).click();
    await page.getByText("Session Expired").waitFor();
    expect(await page.getByText("Failed to load").count()).toBe(1);
    expect(consoleLines.some((line) => line.startsWith("Token refresh failed:"))).toBe(true);
    await bothThemes("session-expired");
    await page.getByRole("button", { name: "Logout & Re-authenticate" }).click();
    await page.getByRole("button", { name: "Sign In Personal" }).waitFor();
    expect(await page.getByRole("navigation").count()).toBe(0);
  });

  it("opens Session Expired at once for an earlier installation's sign-in without a refresh token", async () => {
    // An access token left in the page's plain storage is moved out of it at start; Graph refuses it.
    await page.addInitScript(() => {
      if (!sessionStorage.getItem("seeded")) {
        localStorage.setItem("onedrive_access_token", "left-by-an-old-version");
        sessionStorage.setItem("seeded", "1");
      }
    });
    await open();
    await page.getByText("Session Expired").waitFor();
    expect(await page.evaluate(() => localStorage.getItem("onedrive_access_token"))).toBeNull();
    const grants = (await grantRequests()).filter((r) => r.path.endsWith("/oauth2/v2.0/token"));
    expect(grants).toHaveLength(0);
  });

  it("shows Failed to load with the core's text, without the dialog, when Graph cannot be reached", async () => {
    await open();
    await signIn();
    await fakeControl(preview.fakeUrl, "canned", { method: "GET", path: "/v1.0/me*", action: "close", repeat: 5 });
    await page.getByRole("button", { name: "Folders", exact: true }).click();
    await page.getByRole("button", { name: "Home", exact: true }).click();
    await page.getByText("Failed to load").waitFor();
    expect(await page.getByRole("alert").textContent()).toContain("User request failed: ");
    await page.waitForTimeout(300);
    expect(await page.getByText("Session Expired").count()).toBe(0);
    await bothThemes("dashboard-failed");
  });

  it("shows the loading view while Graph is slow", async () => {
    await open();
    await signIn();
    await fakeControl(preview.fakeUrl, "delay", { ms: 3000 });
    await page.getByRole("button", { name: "Folders", exact: true }).click();
    await page.getByRole("button", { name: "Home", exact: true }).click();
    await page.getByText("Loading OneDrive Info...").waitFor();
    await bothThemes("dashboard-loading");
    await fakeControl(preview.fakeUrl, "delay", { ms: 0 });
  });
});

describe("frame", () => {
  it("signs out from the sidebar", async () => {
    await open();
    await signIn();
    await page.getByRole("button", { name: "Logout" }).click();
    await page.getByRole("button", { name: "Sign In Personal" }).waitFor();
    expect(await page.getByRole("navigation").count()).toBe(0);
  });

  it("toggles the theme on the document's root", async () => {
    await open();
    const isDark = () => page.evaluate(() => document.documentElement.classList.contains("dark"));
    expect(await isDark()).toBe(false);
    await page.getByRole("button", { name: "Dark Mode" }).click();
    expect(await isDark()).toBe(true);
    const bar = await page.getByTestId("title-bar").evaluate((el) => getComputedStyle(el).backgroundColor);
    expect(bar).toBe("rgb(0, 45, 82)");
    await page.getByRole("button", { name: "Light Mode" }).click();
    expect(await isDark()).toBe(false);
    expect(await page.getByTestId("title-bar").evaluate((el) => getComputedStyle(el).backgroundColor)).toBe(
      "rgb(0, 74, 135)",
    );
  });

  it("asks before exiting: No, Stay keeps the app; Yes, Exit opens the product page, then exits", async () => {
    await open();
    await page.getByRole("button", { name: "Sign In Personal" }).waitFor();
    await page.getByTitle("Close").click();
    await page.getByText("Are you sure you want to exit Dupewise?").waitFor();
    await bothThemes("exit");
    await page.getByRole("button", { name: "No, Stay" }).click();
    expect(await page.getByText("Close Application?").count()).toBe(0);

    const exitsBefore = (await (await fetch(new URL("preview/exits", preview.url))).json()) as number;
    await page.getByTitle("Close").click();
    await page.getByRole("button", { name: "Yes, Exit" }).click();
    for (let i = 0; i < 50; i++) {
      if (((await (await fetch(new URL("preview/exits", preview.url))).json()) as number) > exitsBefore) break;
      await page.waitForTimeout(50);
    }
    expect(await (await fetch(new URL("preview/exits", preview.url))).json()).toBe(exitsBefore + 1);
    const opened = await openedUrls(preview.url);
    expect(opened[opened.length - 1]).toBe("https://dupewise.example.com/");
  });

  it("shows the About and User Guide dialogs", async () => {
    await open();
    await signIn();
    await page.getByRole("button", { name: "Info" }).click();
    await page.getByText("Company & product information").waitFor();
    await bothThemes("about");
    await page.getByRole("button", { name: "OK" }).click();

    await page.getByRole("button", { name: "Help" }).click();
    await page.getByText("Welcome to Dupewise").waitFor();
    await bothThemes("guide-overview");
    for (const [tab, name] of [
      ["Sign In", "guide-signin"],
      ["Scanning", "guide-scanning"],
      ["Cleaning", "guide-cleaning"],
    ]) {
      await page.getByRole("tab", { name: tab }).click();
      await bothThemes(name);
    }
    await page.getByRole("button", { name: "Got it" }).click();
    await page.getByRole("button", { name: "Help" }).click();
    expect(await page.getByRole("tab", { name: "Cleaning" }).getAttribute("aria-selected")).toBe("true");
  });
});

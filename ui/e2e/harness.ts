// Starts the preview (scripts/preview.sh) and Debian's chromium for the browser tests. No browser
// download: playwright-core drives /usr/bin/chromium with networking it does not need turned off
// and a fresh profile folder per launch.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import readline from "node:readline";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach } from "vitest";

export const ROOT = path.resolve(import.meta.dirname, "../..");
export const SCREENS = path.resolve(import.meta.dirname, "../test-results/screens");

export interface Preview {
  url: string;
  fakeUrl: string;
  // The core's cache folder (XDG_CACHE_HOME) for this run: the drive indexes live below it.
  cacheHome: string;
  stop: () => Promise<void>;
}

// `env` is added to the preview's environment (DUPEWISE_PREVIEW_NO_CLIENT_ID=1: no Microsoft app).
export async function startPreview(env: Record<string, string> = {}): Promise<Preview> {
  const stateHome = mkdtempSync(path.join(tmpdir(), "dupewise-e2e-state-"));
  const cacheHome = path.join(stateHome, "cache");
  const child: ChildProcess = spawn(path.join(ROOT, "scripts/preview.sh"), [], {
    // The core's own records (the removal journal) go to a folder of this run, not the user's home.
    env: {
      ...process.env,
      DUPEWISE_PREVIEW_NO_BUILD: "1",
      DUPEWISE_GRAPH_URL: "",
      XDG_STATE_HOME: stateHome,
      XDG_CACHE_HOME: cacheHome,
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  let fakeUrl = "";
  readline.createInterface({ input: child.stderr! }).on("line", (line) => {
    const match = /fake services on port (\d+)/.exec(line);
    if (match) fakeUrl = `http://127.0.0.1:${match[1]}`;
    if (process.env.DUPEWISE_E2E_VERBOSE) console.error(line);
  });
  const url = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the preview did not print READY within 60 s")), 60_000);
    readline.createInterface({ input: child.stdout! }).on("line", (line) => {
      if (line.startsWith("READY ")) {
        clearTimeout(timer);
        resolve(line.slice("READY ".length));
      }
    });
    child.on("exit", (code) => reject(new Error(`the preview ended early (${code})`)));
  });
  const stop = async () => {
    await new Promise<void>((resolve) => {
      if (child.exitCode !== null) return resolve();
      child.on("exit", () => resolve());
      child.kill("SIGTERM");
    });
    rmSync(stateHome, { recursive: true, force: true });
  };
  return { url, fakeUrl, cacheHome, stop };
}

export interface BrowserSession {
  browser: Browser;
  close: () => Promise<void>;
}

// Playwright gives each launch a fresh profile folder of its own (--user-data-dir in a new temporary
// folder, removed on close); each test then takes a fresh context.
export async function startBrowser(): Promise<BrowserSession> {
  const browser = await chromium.launch({
    executablePath: process.env.DUPEWISE_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
  return { browser, close: () => browser.close() };
}

export async function newPage(
  browser: Browser,
  options: { dark?: boolean } = {},
): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext({
    viewport: { width: 1000, height: 700 },
    colorScheme: options.dark ? "dark" : "light",
  });
  const page = await context.newPage();
  page.on("pageerror", (error) => console.error("page error:", error));
  return { context, page };
}

export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(SCREENS, { recursive: true });
  await page.screenshot({ path: path.join(SCREENS, `${name}.png`), animations: "disabled" });
}

export async function fakeControl(fakeUrl: string, name: string, body: unknown = {}): Promise<unknown> {
  const response = await fetch(`${fakeUrl}/_control/${name}`, { method: "POST", body: JSON.stringify(body) });
  if (!response.ok) throw new Error(`control ${name}: ${response.status} ${await response.text()}`);
  return response.json();
}

export async function openedUrls(previewUrl: string): Promise<string[]> {
  return (await (await fetch(new URL("preview/opened", previewUrl))).json()) as string[];
}

// Plays the browser's part of a sign-in: reads the sign-in page the app asked to open and follows
// its "Sign in" link: to the core's loopback listener (the demo's app is a public client), whose page
// it answers with; or, for a callback URL of the scheme, delivers it as a second launch would.
export async function completeSignIn(previewUrl: string, authUrl: string): Promise<string> {
  const page = await (await fetch(authUrl)).text();
  const match = /id="accept" href="([^"]+)"/.exec(page);
  if (!match) throw new Error("the sign-in page has no accept link");
  const link = match[1].replaceAll("&amp;", "&");
  if (link.startsWith("http://localhost:")) {
    const landing = await fetch(link);
    const text = await landing.text();
    if (landing.status !== 200) throw new Error(`loopback: ${landing.status} ${text}`);
    return text;
  }
  const response = await fetch(new URL("preview/callback", previewUrl), { method: "POST", body: link });
  if (response.status !== 204) throw new Error(`callback: ${response.status} ${await response.text()}`);
  return link;
}

// Signs in through the sign-in screen with the personal account and waits for the dashboard.
export async function signInThroughPage(page: Page, previewUrl: string): Promise<void> {
  const before = (await openedUrls(previewUrl)).length;
  await page.getByRole("button", { name: "Sign In Personal" }).click();
  let opened: string[] = [];
  for (let i = 0; i < 100 && opened.length <= before; i++) {
    opened = await openedUrls(previewUrl);
    if (opened.length <= before) await page.waitForTimeout(50);
  }
  if (opened.length <= before) throw new Error("the sign-in address was not opened");
  await completeSignIn(previewUrl, opened[before]);
  await page.getByText("Account Details").waitFor();
}

// The fake services' read-only control endpoints (GET).
export async function controlGet(fakeUrl: string, name: string): Promise<unknown> {
  const response = await fetch(`${fakeUrl}/_control/${name}`);
  if (!response.ok) throw new Error(`control ${name}: ${response.status} ${await response.text()}`);
  return response.json();
}

// The addresses the page asked to open after the first `before`, once it has asked for one more.
export async function openedAfter(page: Page, previewUrl: string, before: number): Promise<string[]> {
  let opened: string[] = [];
  for (let i = 0; i < 100 && opened.length <= before; i++) {
    opened = await openedUrls(previewUrl);
    if (opened.length <= before) await page.waitForTimeout(50);
  }
  return opened.slice(before);
}

// A screenshot of the page in the light theme and one in the dark, the pointer out of the way.
export async function bothThemes(page: Page, name: string): Promise<void> {
  await page.mouse.move(500, 690);
  await screenshot(page, `${name}-light`);
  await page.getByRole("button", { name: "Dark Mode" }).dispatchEvent("click");
  await screenshot(page, `${name}-dark`);
  await page.getByRole("button", { name: "Light Mode" }).dispatchEvent("click");
}

const WORK_DRIVE = "https://contoso-my.sharepoint.com/personal/ada_contoso_com/Documents";

// A drive of two groups: photo.jpg (a1 kept, b1 a copy) and notes.txt (a2 kept, b2 a copy); a work
// drive is at WORK_DRIVE.
export const twoGroupDrive = (driveType: "personal" | "business" = "personal") => ({
  user: { displayName: "Ada Lovelace", mail: "ada@dupewise.test", userPrincipalName: "ada@dupewise.test" },
  drive_type: driveType,
  drive: driveType === "business" ? { webUrl: WORK_DRIVE } : {},
  total: 16_106_127_360,
  children: [
    {
      name: "A",
      children: [
        { id: "a1", name: "photo.jpg", size: 1000, content: "photo" },
        { id: "a2", name: "notes.txt", size: 20, content: "notes" },
      ],
    },
    {
      name: "B",
      children: [
        { id: "b1", name: "photo.jpg", size: 1000, content: "photo" },
        { id: "b2", name: "notes.txt", size: 20, content: "notes" },
      ],
    },
  ],
});

// From any signed-in screen: a quick scan of the whole drive, waited out until its groups show.
export async function quickScanOfTheDrive(page: Page): Promise<void> {
  await page.getByRole("button", { name: "Folders", exact: true }).click();
  await page.getByRole("button", { name: "Scan Entire Drive" }).click();
  await page.getByRole("dialog", { name: "Select Scan Mode" }).getByText("Quick Scan").click();
  await page.getByText("Live Scan in Progress").waitFor({ state: "detached", timeout: 30_000 });
  await page.getByText("Name+Size Match").first().waitFor();
}

// Before a test: the fake services as they started, and no drive index in the core, so that no
// test sees a stored result or pays for a whole enumeration another test left behind.
export async function resetServices(preview: Preview): Promise<void> {
  await fakeControl(preview.fakeUrl, "reset");
  rmSync(path.join(preview.cacheHome, "dupewise", "drives"), { recursive: true, force: true });
}

export interface PreviewSuite {
  preview: Preview;
  page: Page;
  // The desktop folder the core writes reports into, when asked for.
  desktop: string;
}

// One preview and one browser for a test file, a fresh page per test after the services are reset
// (resetServices) and `prepare` has set them up. With `desktop`, reports go to a folder of this file's own,
// which the fields' `desktop` names. Read the fields inside tests: they are set by the hooks.
export function previewSuite(
  options: { desktop?: boolean; prepare?: (fakeUrl: string) => Promise<void> } = {},
): PreviewSuite {
  const suite = { desktop: "" } as PreviewSuite;
  let session: BrowserSession | undefined;
  let context: BrowserContext | undefined;
  let home: string | undefined;
  beforeAll(async () => {
    if (options.desktop) {
      // The core writes reports into the desktop folder that user-dirs.dirs names.
      home = mkdtempSync(path.join(tmpdir(), "dupewise-e2e-home-"));
      suite.desktop = path.join(home, "Desktop");
      mkdirSync(suite.desktop);
      mkdirSync(path.join(home, "config"));
      writeFileSync(path.join(home, "config", "user-dirs.dirs"), `XDG_DESKTOP_DIR="${suite.desktop}"\n`);
      process.env.XDG_CONFIG_HOME = path.join(home, "config");
    }
    [suite.preview, session] = await Promise.all([startPreview(), startBrowser()]);
  });
  afterAll(async () => {
    await session?.close();
    await suite.preview?.stop();
    if (home) rmSync(home, { recursive: true, force: true });
  });
  beforeEach(async () => {
    await resetServices(suite.preview);
    await options.prepare?.(suite.preview.fakeUrl);
    ({ context, page: suite.page } = await newPage(session!.browser));
  });
  afterEach(async () => {
    await context?.close();
  });
  return suite;
}

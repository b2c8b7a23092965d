// The sign-in screen's setup view when no Microsoft app is configured: the registration steps
// with their Copy buttons, the client ID's check, and the settings file it writes.
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { bothThemes, newPage, startBrowser, startPreview, type BrowserSession, type Preview } from "./harness";

let preview: Preview;
let chromium: BrowserSession;
let context: BrowserContext;
let page: Page;
const configHome = mkdtempSync(path.join(tmpdir(), "dupewise-e2e-config-"));
const settingsFile = path.join(configHome, "dupewise", "settings.ini");

beforeAll(async () => {
  // A file of the user's own, readable by others: its line stays, and the file ends up 0600.
  mkdirSync(path.dirname(settingsFile), { recursive: true });
  writeFileSync(settingsFile, "# mine\nDUPEWISE_GEO_URL=https://geo.example\n");
  chmodSync(settingsFile, 0o644);
  [preview, chromium] = await Promise.all([
    startPreview({ DUPEWISE_PREVIEW_NO_CLIENT_ID: "1", XDG_CONFIG_HOME: configHome }),
    startBrowser(),
  ]);
  ({ context, page } = await newPage(chromium.browser));
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(preview.url).origin });
});
afterAll(async () => {
  await context?.close();
  await chromium?.close();
  await preview?.stop();
  rmSync(configHome, { recursive: true, force: true });
});

describe("the setup view", () => {
  it("copies each value, checks the client ID and writes it into the settings file with mode 0600", async () => {
    await page.goto(preview.url);
    const setup = page.getByRole("region", { name: "Sign-in setup" });
    await setup.getByText("No Microsoft app is configured for sign-in.").waitFor();
    await setup.getByRole("button", { name: "Set up sign-in" }).click();
    await setup.getByText("Mobile and desktop applications").waitFor();
    await bothThemes(page, "setup");

    for (const value of ["http://localhost", "Files.ReadWrite.All", "User.Read", "offline_access"]) {
      const copy = setup.getByRole("button", { name: `Copy ${value}` });
      await copy.click();
      // The copy is asynchronous: the button says so once the clipboard has the text.
      await copy.getByText("Copied").waitFor();
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(value);
    }

    const field = setup.getByLabel("Application (client) ID");
    const save = setup.getByRole("button", { name: "Save" });
    await field.fill("6731de76-14a6-49ae-97bc-6eba6914391");
    expect(await setup.getByRole("alert").textContent()).toContain("A client ID looks like");
    expect(await save.isDisabled()).toBe(true);
    await bothThemes(page, "setup-wrong-id");

    await field.fill("6731DE76-14A6-49AE-97BC-6EBA6914391E");
    expect(await setup.getByRole("alert").count()).toBe(0);
    await save.click();
    await setup.getByText("Start Dupewise again to sign in with your app.").waitFor();
    await bothThemes(page, "setup-saved");

    expect(readFileSync(settingsFile, "utf8")).toBe(
      "# mine\nDUPEWISE_GEO_URL=https://geo.example\nDUPEWISE_CLIENT_ID=6731de76-14a6-49ae-97bc-6eba6914391e\n",
    );
    expect(statSync(settingsFile).mode & 0o777).toBe(0o600);
  });
});

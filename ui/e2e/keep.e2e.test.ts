// Keep rules through the preview, against the real core and the fake services' sample drive: the
// Family folder preferred from the folder screen, a quick scan whose kept copies and ticks follow
// it, the rules panel, "Select All" and "Move to Bin" with no group losing its last copy (read
// from the fake's request log), and the rules still there after the page restarts.
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { fakeControl, previewSuite, screenshot, signInThroughPage } from "./harness";

const ROOT = "/drive/root:";

const suite = previewSuite({ prepare: async (fakeUrl) => void (await fakeControl(fakeUrl, "sample")) });
let page: Page;

async function controlGet(name: string): Promise<unknown> {
  const response = await fetch(`${suite.preview.fakeUrl}/_control/${name}`);
  if (!response.ok) throw new Error(`control ${name}: ${response.status} ${await response.text()}`);
  return response.json();
}

const tile = (name: string) => page.getByTestId("folder-item").filter({ hasText: name });

async function quickScanOfTheDrive(): Promise<void> {
  await page.getByRole("button", { name: "Folders", exact: true }).click();
  await page.getByRole("button", { name: "Scan Entire Drive" }).click();
  await page.getByRole("dialog", { name: "Select Scan Mode" }).getByText("Quick Scan").click();
  await page.getByText("Live Scan in Progress").waitFor({ state: "detached", timeout: 60_000 });
  await page.getByText("Name+Size Match").first().waitFor();
}

interface Row {
  path: string;
  ticked: boolean;
  disabled: boolean;
  badge: string | null;
}

// Every drawn group's rows, in the order drawn.
async function groupsOnScreen(): Promise<Row[][]> {
  return page.getByTestId("result-group").evaluateAll((groups) =>
    groups.map((group) =>
      [...group.querySelectorAll<HTMLElement>("[data-row]")].map((row) => {
        const box = row.querySelector<HTMLButtonElement>("[role=checkbox]")!;
        return {
          path: row.querySelector<HTMLElement>(".italic")!.textContent!,
          ticked: box.getAttribute("aria-checked") === "true",
          disabled: box.disabled,
          badge: row.querySelector("[data-testid=keeps-badge]")?.getAttribute("title") ?? null,
        };
      }),
    ),
  );
}

const row = (path: string): Locator => page.getByTestId("result-file").filter({ hasText: path });

async function bothThemes(name: string): Promise<void> {
  await page.waitForTimeout(300);
  await screenshot(page, `${name}-light`);
  await page.getByRole("button", { name: "Dark Mode" }).dispatchEvent("click");
  await page.waitForTimeout(100);
  await screenshot(page, `${name}-dark`);
  await page.getByRole("button", { name: "Light Mode" }).dispatchEvent("click");
}

describe("keep rules", () => {
  it("keeps the preferred folder's copies, never removes a group's last copy, and outlives a restart", async () => {
    page = suite.page;
    const { preview } = suite;
    await page.goto(preview.url);
    await signInThroughPage(page, preview.url);

    // The folder screen: Photos, then Family picked and preferred.
    await page.getByRole("button", { name: "Folders", exact: true }).click();
    await tile("Photos").dblclick();
    await tile("Family").click();
    await page.getByRole("button", { name: "Prefer for Keeping" }).click();
    await tile("Family").getByLabel("Kept first").waitFor();
    await bothThemes("keep-folders");

    await quickScanOfTheDrive();
    const groups = await groupsOnScreen();
    expect(groups.length).toBeGreaterThan(3);
    for (const rows of groups) {
      // The kept file is drawn first, unticked, with its badge; the rest of the group is ticked.
      expect(rows[0]!.badge).not.toBeNull();
      expect(rows[0]!.ticked).toBe(false);
      expect(rows.slice(1).every((r) => r.ticked)).toBe(true);
      // Its box is the last unticked one: it cannot be ticked.
      expect(rows[0]!.disabled).toBe(true);
    }
    // Without the rule the scan's first, Holiday's Photo.JPG, would stay; with it, Family's copy.
    const photo = groups.find((rows) => rows.some((r) => r.path.endsWith("/Photo.JPG")))!;
    expect(photo[0]!.path).toBe(`${ROOT}/Photos/Family/photo.jpg`);
    expect(photo[0]!.badge).toBe(`Keep files in these folders: ${ROOT}/Photos/Family`);
    expect(photo.map((r) => r.path)).toContain(`${ROOT}/Photos/Holiday 2023/Photo.JPG`);
    expect(await row(`${ROOT}/Photos/Family/photo.jpg`).locator("span[title='At least one copy stays']").count()).toBe(
      1,
    );
    await bothThemes("keep-results");

    // The panel: the rules as set, and what they keep and remove before anything is applied.
    await page.getByRole("button", { name: "Keep rules" }).click();
    const panel = page.getByRole("dialog", { name: "Keep rules" });
    await expect(panel.getByRole("list", { name: "Keep files in these folders" }).innerText()).resolves.toContain(
      `${ROOT}/Photos/Family`,
    );
    const removable = groups.reduce((sum, rows) => sum + rows.length - 1, 0);
    await expect(panel.getByTestId("keep-preview").innerText()).resolves.toMatch(
      new RegExp(`^Keeps ${groups.length} files, removes ${removable}, frees [0-9.]+ MB$`),
    );
    await panel.getByRole("button", { name: "Add Newest" }).click();
    await bothThemes("keep-panel");
    await panel.getByRole("button", { name: "Cancel" }).click();

    // Select All, then Move to Bin: every group keeps its kept copy.
    // Everything removable is ticked already: the button offers Deselect All. Untick one copy, then
    // Select All ticks it again and still leaves every kept copy alone.
    await expect(page.getByRole("button", { name: "Deselect All", exact: true }).count()).resolves.toBe(1);
    await row(`${ROOT}/Photos/Holiday 2023/Photo.JPG`).getByRole("checkbox").click();
    await page.getByRole("button", { name: "Select All", exact: true }).click();
    await page.getByRole("button", { name: "Deselect All", exact: true }).waitFor();
    // The content of each copy is checked first: files the check cannot prove (sample files whose
    // bytes the fake does not hold) stay, and say so.
    await page.getByRole("button", { name: /Move to Bin$/ }).click();
    const outcome = page.getByText(/^(Success: Selected duplicates removed\.|Error: \d+ of \d+ selected files)/);
    await outcome.waitFor({ timeout: 60_000 });
    const notRemoved = Number(/^Error: (\d+) of/.exec(await outcome.innerText())?.[1] ?? 0);
    const reasons = notRemoved ? await page.getByRole("list", { name: "Files not removed" }).innerText() : "";
    expect(reasons.split("\n").filter((line) => line && !line.endsWith(": Content not checked."))).toEqual([]);
    await screenshot(page, "keep-removed-light");

    const log = (await controlGet("requests")) as { requests: Array<{ method: string; path: string; status: number }> };
    const removedIds = log.requests
      .filter((r) => r.method === "DELETE" && r.status === 204)
      .map((r) => decodeURIComponent(r.path.split("/").pop()!));
    expect(removedIds.length).toBe(removable - notRemoved);
    const removedPaths = new Set(
      await Promise.all(
        removedIds.map(async (id) => {
          const item = (await controlGet(`item?id=${encodeURIComponent(id)}`)) as { path: string; deleted: boolean };
          expect(item.deleted).toBe(true);
          return `${ROOT}${item.path}`;
        }),
      ),
    );
    // Every group keeps its kept copy; only copies the check could not prove stay beside it.
    for (const rows of groups) {
      const left = rows.filter((r) => !removedPaths.has(r.path));
      expect(left[0]?.path).toBe(rows[0]!.path);
    }

    // A restart of the page: the rules are read back from its storage.
    await page.reload();
    const signIn = page.getByRole("button", { name: "Sign In Personal" });
    await Promise.race([page.getByText("Account Details").waitFor(), signIn.waitFor()]);
    if (await signIn.isVisible()) await signInThroughPage(page, preview.url);
    await page.getByRole("button", { name: "Folders", exact: true }).click();
    await tile("Photos").dblclick();
    await tile("Family").getByLabel("Kept first").waitFor();
  });
});

// A report too large for one message, through the preview against the real core: a deep scan of a
// generated drive, "Export Report", and the file on the desktop holding every file of every group
// once, its folders readable.
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { fakeControl, previewSuite, signInThroughPage } from "./harness";

const suite = previewSuite({ desktop: true });

// The fields of one report line: quoted fields with doubled quotes, or bare numbers.
function fields(line: string): string[] {
  return [...line.matchAll(/"((?:[^"]|"")*)"|([^,]+)/g)].map((m) => (m[1] ?? m[2]!).replaceAll('""', '"'));
}

describe("a large report", () => {
  it("goes to the core in pieces and is written whole", async () => {
    const { page, preview, desktop } = suite;
    await fakeControl(preview.fakeUrl, "generate", { folders: 60, files: 30_000, dupes: 0.9, seed: 3 });
    await page.goto(preview.url);
    await signInThroughPage(page, preview.url);
    await page.getByRole("button", { name: "Folders", exact: true }).click();
    await page.getByRole("button", { name: "Scan Entire Drive" }).click();
    await page.getByRole("dialog", { name: "Select Scan Mode" }).getByText("Deep Scan", { exact: true }).click();
    await page.getByText("Live Scan in Progress").waitFor({ state: "detached", timeout: 120_000 });
    const clusters = Number((await page.getByText(/Result Clusters$/).innerText()).replace(/\D/g, ""));

    await page.getByRole("button", { name: "Export Report" }).click();
    await page.getByText("Report saved successfully to Desktop: ").waitFor({ timeout: 60_000 });
    const [name] = readdirSync(desktop);
    const text = readFileSync(path.join(desktop, name!), "utf8");
    // More than one piece's worth (4,000,000 characters), so it did not go in one message.
    expect(text.length).toBeGreaterThan(4_000_000);
    expect(text.endsWith("\n")).toBe(true);
    const lines = text.slice(0, -1).split("\n");
    expect(lines[0]).toBe("Group ID,Match Type,File Name,Path,Size (Bytes),Type,Modified At");
    const rows = lines.slice(1).map(fields);
    // A piece joined in the wrong place would break a line: every one has its seven fields.
    expect(rows.every((row) => row.length === 7 && /^\d+$/.test(row[4]!) && row[1] === "hash")).toBe(true);
    // Every group with at least two lines; folders readable ("Folder 00012", not "%20").
    const perGroup = new Map<string, number>();
    for (const row of rows) perGroup.set(row[0]!, (perGroup.get(row[0]!) ?? 0) + 1);
    expect(perGroup.size).toBe(clusters);
    expect([...perGroup.values()].every((n) => n >= 2)).toBe(true);
    expect(rows.every((row) => row[3]!.startsWith("/drive/root:/Folder ") && !row[3]!.includes("%20"))).toBe(true);
  });
});

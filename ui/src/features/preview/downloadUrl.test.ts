import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { needsDownloadUrl, useDownloadUrl, type ResolveDownloadUrl } from "./downloadUrl";
import type { PreviewItem } from "./previewRules";

const file = (id: string, download_url: string | null = null, is_folder?: boolean): PreviewItem => ({
  id,
  name: `${id}.txt`,
  mime_type: "text/plain",
  size: 10,
  path: "/drive/root:/A",
  last_modified: "",
  download_url,
  is_folder,
});

describe("download addresses of files that came without one", () => {
  const resolve: ResolveDownloadUrl = () => Promise.resolve(null);
  it.each([
    ["a file without an address", file("a"), resolve, true],
    ["a file with one", file("a", "https://x/a"), resolve, false],
    ["a folder", file("a", null, true), resolve, false],
    ["nobody to ask", file("a"), undefined, false],
    ["no id", file(""), resolve, false],
  ])("%s: asked for = %s", (_label, item, asker, expected) => {
    expect(needsDownloadUrl(item, asker)).toBe(expected);
  });

  it("shows the address once it comes, and only for the item it was asked for", async () => {
    const answers = new Map<string, (url: string | null) => void>();
    const asker = vi.fn<ResolveDownloadUrl>((id) => new Promise<string | null>((done) => answers.set(id, done)));
    const { result, rerender } = renderHook(({ item }) => useDownloadUrl(item, asker), {
      initialProps: { item: file("a") },
    });
    expect(result.current.download_url).toBeNull();
    rerender({ item: file("b") });
    await act(async () => {
      answers.get("a")?.("https://x/a"); // an answer for an item no longer shown
      await Promise.resolve();
    });
    expect(result.current.download_url).toBeNull();
    await act(async () => {
      answers.get("b")?.("https://x/b");
      await Promise.resolve();
    });
    await waitFor(() => expect(result.current.download_url).toBe("https://x/b"));
    expect(result.current.id).toBe("b");
    expect(asker.mock.calls.map(([id]) => id)).toEqual(["a", "b"]);
  });

  it("keeps the item as it is when the answer is null or fails", async () => {
    const failing = vi.fn<ResolveDownloadUrl>(() => Promise.reject(new Error("offline")));
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { result } = renderHook(() => useDownloadUrl(file("a"), failing));
    await waitFor(() => expect(errors).toHaveBeenCalled());
    expect(result.current.download_url).toBeNull();
    errors.mockRestore();
  });
});

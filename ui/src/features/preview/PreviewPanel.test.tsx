import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { deferred, installFakeTransport } from "@/test/fakeTransport";
import type { PreviewVariant } from "./fileKind";
import { PreviewPanel } from "./PreviewPanel";
import type { PreviewItem } from "./previewRules";

const file = (id: string, over: Partial<PreviewItem> = {}): PreviewItem => ({
  id,
  name: `${id}.txt`,
  mime_type: "text/plain",
  size: 20,
  path: "/drive/root:/Docs",
  last_modified: "2025-01-31T09:05:07Z",
  download_url: `https://files.example.net/${id}`,
  ...over,
});

// A fetch whose answers the test releases, one per address.
function controlledFetch() {
  const pending = new Map<string, ReturnType<typeof deferred<Response>>>();
  const fetchImpl = vi.fn((url: string) => {
    const answer = deferred<Response>();
    pending.set(url, answer);
    return answer.promise;
  });
  vi.stubGlobal("fetch", fetchImpl);
  return {
    fetchImpl,
    answer: (url: string, body: string) => act(async () => pending.get(url)!.resolve(new Response(body))),
  };
}

describe("PreviewPanel", () => {
  it("shows the path with its folders decoded and the name as it is", () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(() => new Promise(() => {})),
    );
    const item = file("a", { name: "100%25.txt", path: "/drive/root:/Holiday%202023/100%25.txt" });
    render(<PreviewPanel variant="results" item={item} onClose={() => {}} />);
    expect(screen.getByText("/drive/root:/Holiday 2023/100%25.txt")).toBeTruthy();
  });

  it.each<PreviewVariant>(["results", "folder"])(
    "drops a read that answers after another file is previewed (%s)",
    async (variant) => {
      const net = controlledFetch();
      const { rerender } = render(<PreviewPanel variant={variant} item={file("a")} onClose={() => {}} />);
      rerender(<PreviewPanel variant={variant} item={file("b")} onClose={() => {}} />);
      expect(net.fetchImpl).toHaveBeenCalledTimes(2);
      await net.answer("https://files.example.net/b", "text of b");
      expect(screen.getByTestId("preview-text").textContent).toBe("text of b");
      await net.answer("https://files.example.net/a", "late text of a");
      expect(screen.getByTestId("preview-text").textContent).toBe("text of b");
      expect(screen.queryByText("late text of a")).toBeNull();
    },
  );

  it("shows the loading line, then the text as plain text, never as markup", async () => {
    const net = controlledFetch();
    render(<PreviewPanel variant="results" item={file("a", { name: "a.html" })} onClose={() => {}} />);
    expect(screen.getByText("Loading Content...")).toBeTruthy();
    await net.answer("https://files.example.net/a", "<b>bold</b><img src=x onerror=alert(1)>");
    expect(screen.getByTestId("preview-text").textContent).toBe("<b>bold</b><img src=x onerror=alert(1)>");
    expect(screen.getByTestId("preview-text").querySelector("b, img")).toBeNull();
  });

  it("shows Preview Failed for an empty text file", async () => {
    const net = controlledFetch();
    render(<PreviewPanel variant="results" item={file("a")} onClose={() => {}} />);
    await net.answer("https://files.example.net/a", "");
    expect(screen.getByText("Preview Failed")).toBeTruthy();
  });

  it.each<PreviewVariant>(["results", "folder"])(
    "gives the too-large message for 2,000,000 bytes (%s)",
    async (variant) => {
      const net = controlledFetch();
      render(
        <PreviewPanel variant={variant} item={file("a", { name: "notes.md", size: 2_000_000 })} onClose={() => {}} />,
      );
      expect(await screen.findByText(/File is too large to preview inline/)).toBeTruthy();
      expect(net.fetchImpl).not.toHaveBeenCalled();
    },
  );

  it.each([
    ["no address", null],
    ["a plain http address", "http://files.example.net/a"],
    ["a script address", "javascript:alert(1)"],
  ])("shows No URL Available and no raw link for %s", (_label, address) => {
    const net = controlledFetch();
    render(<PreviewPanel variant="results" item={file("a", { download_url: address })} onClose={() => {}} />);
    expect(screen.getByText("No URL Available")).toBeTruthy();
    expect(screen.queryByText(/Open Raw File/)).toBeNull();
    expect(net.fetchImpl).not.toHaveBeenCalled();
  });

  it("opens the raw file outside the page through the shell", async () => {
    controlledFetch();
    const fake = installFakeTransport({ "shell:open_url": () => null });
    render(
      <PreviewPanel
        variant="results"
        item={file("a", { name: "a.zip", mime_type: "application/zip", match_type: "hash" })}
        onClose={() => {}}
      />,
    );
    expect(screen.getByText("No Preview")).toBeTruthy();
    expect(screen.getByText("Content Hash")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText(/Open Raw File/)));
    expect(fake.callsOf("shell:open_url")).toEqual([
      { cmd: "shell:open_url", args: { url: "https://files.example.net/a" } },
    ]);
  });

  it("shows a folder as a directory with no type line and no raw link", () => {
    render(
      <PreviewPanel
        variant="folder"
        item={file("d", { name: "Docs", is_folder: true, download_url: null })}
        onClose={() => {}}
      />,
    );
    expect(screen.getByText("Directory")).toBeTruthy();
    expect(screen.queryByText("Type")).toBeNull();
    expect(screen.queryByText(/Open Raw File/)).toBeNull();
  });

  it("covers an image on the folder screen until it has loaded", () => {
    const item = file("p", { name: "a.png", mime_type: "image/png" });
    render(<PreviewPanel variant="folder" item={item} onClose={() => {}} />);
    expect(screen.getByText("Loading Asset...")).toBeTruthy();
    fireEvent.load(screen.getByRole("img", { name: "a.png" }));
    expect(screen.queryByText("Loading Asset...")).toBeNull();
  });

  it("shows a zip at once, with no loading overlay, and N/A for a missing time", () => {
    render(
      <PreviewPanel
        variant="folder"
        item={file("z", { name: "a.zip", mime_type: "application/zip", last_modified: "" })}
        onClose={() => {}}
      />,
    );
    expect(screen.getByText("No Preview")).toBeTruthy();
    expect(screen.queryByText("Loading Asset...")).toBeNull();
    expect(screen.getByText("N/A")).toBeTruthy();
  });

  it("closes through its X", () => {
    const onClose = vi.fn();
    render(<PreviewPanel variant="results" item={file("z", { download_url: null })} onClose={onClose} />);
    fireEvent.click(screen.getByLabelText("Close preview"));
    expect(onClose).toHaveBeenCalledOnce();
  });
});

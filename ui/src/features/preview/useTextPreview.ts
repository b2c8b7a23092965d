import { useEffect, useState } from "react";
import { readPreviewText, type PreviewBox, type PreviewItem } from "./previewRules";

export interface TextPreview {
  // The text to show, once read; null while loading and for items that are not text previews.
  text: string | null;
  loading: boolean;
}

// Reads the previewed item's text whenever the previewed item changes. A read that answers after
// the item stopped being previewed is dropped (and aborted), so a slow earlier file never replaces
// the text of the one on screen.
export function useTextPreview(
  item: PreviewItem | null,
  box: PreviewBox | null,
  fetchImpl: typeof fetch = globalThis.fetch,
): TextPreview {
  const url = item && box?.kind === "text" ? box.url : null;
  const size = item?.size ?? 0;
  const key = item && url ? `${item.id}\n${url}` : null;
  const [answer, setAnswer] = useState<{ key: string; text: string } | null>(null);

  useEffect(() => {
    if (key === null || url === null) return;
    const controller = new AbortController();
    let current = true;
    readPreviewText(url, size, fetchImpl, controller.signal).then(
      (text) => {
        if (current) setAnswer({ key, text });
      },
      () => {},
    );
    return () => {
      current = false;
      controller.abort();
    };
  }, [key, url, size, fetchImpl]);

  if (key === null) return { text: null, loading: false };
  if (answer?.key !== key) return { text: null, loading: true };
  return { text: answer.text, loading: false };
}

import { useEffect, useState } from "react";
import type { PreviewItem } from "./previewRules";

// Asks the core for a file's download address now (its listing gave none, or it is too old to use).
export type ResolveDownloadUrl = (fileId: string) => Promise<string | null>;

// Whether an address must be asked for: a file (not a folder) without one, and someone to ask.
export function needsDownloadUrl(item: PreviewItem, resolve: ResolveDownloadUrl | undefined): boolean {
  return resolve !== undefined && !item.download_url && item.is_folder !== true && item.id !== "";
}

// The item with the address asked for it once it has come (the item as given until then, and when
// the answer is null or fails); an answer for an item no longer shown is dropped.
export function useDownloadUrl<T extends PreviewItem>(item: T, resolve: ResolveDownloadUrl | undefined): T {
  const [found, setFound] = useState<{ id: string; url: string } | null>(null);
  const needed = needsDownloadUrl(item, resolve);
  useEffect(() => {
    if (!needed || resolve === undefined) return;
    let current = true;
    resolve(item.id)
      .then((url) => {
        if (current && url) setFound({ id: item.id, url });
      })
      .catch((error: unknown) => console.error("Failed to read the download address", error));
    return () => {
      current = false;
    };
  }, [needed, resolve, item.id]);
  return needed && found !== null && found.id === item.id ? { ...item, download_url: found.url } : item;
}

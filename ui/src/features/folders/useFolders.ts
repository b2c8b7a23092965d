import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, type OneDriveItem } from "@/lib/bridge";

export interface Crumb {
  id: string | null;
  name: string;
  // How many children Graph said the folder has, when it was entered from its parent.
  childCount?: number;
}

// The text shown when a folder said to hold children is listed empty: the core reads a failed
// first page as an empty one, so an empty answer there is a listing that failed.
export function emptyListingFailure(crumb: Crumb, answer: readonly OneDriveItem[]): string | null {
  if (answer.length > 0 || !crumb.childCount) return null;
  const items = crumb.childCount === 1 ? "1 item" : `${crumb.childCount.toLocaleString("en-US")} items`;
  return `"${crumb.name}" holds ${items}, but its listing came back empty.`;
}

const ROOT_KEY = "root";

// Browses the drive one folder at a time. Listings are kept for as long as the screen lives and
// fetched again only by `refresh`; only the latest request's answer is taken.
export function useFolders(token: string) {
  const [breadcrumb, setBreadcrumb] = useState<Crumb[]>([{ id: null, name: "Root" }]);
  const [items, setItems] = useState<OneDriveItem[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [reloads, setReloads] = useState(0);
  const cache = useRef(new Map<string, OneDriveItem[]>());
  const latest = useRef(0);
  const forced = useRef(false);

  const crumb = breadcrumb[breadcrumb.length - 1];
  const folderId = crumb.id;
  const crumbRef = useRef(crumb);
  useEffect(() => {
    crumbRef.current = crumb;
  }, [crumb]);

  useEffect(() => {
    const key = folderId ?? ROOT_KEY;
    const force = forced.current;
    forced.current = false;
    const request = ++latest.current;
    const cached = cache.current.get(key);
    if (!force && cached) {
      setItems(cached);
      setError(null);
      setLoading(false);
      return;
    }
    setLoading(true);
    setError(null);
    invoke("list_folders", folderId === null ? { token } : { token, folderId }).then(
      (answer) => {
        if (request !== latest.current) return;
        const failed = emptyListingFailure(crumbRef.current, answer);
        if (failed !== null) {
          // Not kept: the next visit asks again.
          setItems([]);
          setError(failed);
        } else {
          cache.current.set(key, answer);
          setItems(answer);
        }
        setLoading(false);
      },
      (failure: unknown) => {
        if (request !== latest.current) return;
        setItems([]);
        setError(typeof failure === "string" ? failure : "Failed to load folders");
        setLoading(false);
      },
    );
  }, [folderId, token, reloads]);

  const enter = useCallback((folder: OneDriveItem) => {
    setBreadcrumb((crumbs) => [...crumbs, { id: folder.id, name: folder.name, childCount: folder.child_count }]);
  }, []);
  const goTo = useCallback((index: number) => {
    setBreadcrumb((crumbs) => (index === crumbs.length - 1 ? crumbs : crumbs.slice(0, index + 1)));
  }, []);
  const refresh = useCallback(() => {
    forced.current = true;
    setReloads((n) => n + 1);
  }, []);

  return { breadcrumb, items, loading, error, enter, goTo, refresh };
}

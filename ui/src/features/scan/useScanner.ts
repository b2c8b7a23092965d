import { useEffect, useState, useSyncExternalStore } from "react";
import { invoke, listen } from "@/lib/bridge";
import { createScanner, type Scanner, type ScanState } from "./scanner";

export function createAppScanner(): Scanner {
  return createScanner({
    scan: (mode, token, folderIds) => invoke(mode === "deep" ? "deep_scan" : "quick_scan", { token, folderIds }),
    cancel: () => invoke("cancel_scan"),
    alert: (text) => window.alert(text),
    every: (ms, tick) => {
      const timer = window.setInterval(tick, ms);
      return () => window.clearInterval(timer);
    },
  });
}

// The page's one scanner, listening to the scan events for the page's lifetime.
// `latest()` is the state as it is now, for work that awaits (a removal after its content check).
export function useScanner(): ScanState & Omit<Scanner, "getState" | "subscribe"> & { latest: () => ScanState } {
  const [scanner] = useState(createAppScanner);
  const state = useSyncExternalStore(scanner.subscribe, scanner.getState);

  useEffect(() => {
    const unlisten = [
      listen("scan-progress", scanner.progress),
      listen("duplicate-found", scanner.found),
      listen("duplicate-updated", scanner.updated),
    ];
    return () => unlisten.forEach((stop) => stop());
  }, [scanner]);

  const { start, cancel, show, progress, found, updated, tick, removed, restored, contentChecked, signOut } = scanner;
  return {
    ...state,
    start,
    cancel,
    show,
    progress,
    found,
    updated,
    tick,
    removed,
    restored,
    contentChecked,
    signOut,
    latest: scanner.getState,
  };
}

import { useEffect, useState, useSyncExternalStore } from "react";
import { invoke } from "@/lib/bridge";
import { createLastScanStore, type LastScanState, type LastScanStore } from "./lastScan";

const createAppStore = () =>
  createLastScanStore({
    get: (token) => invoke("get_last_scan", { token }),
    open: (token) => invoke("open_last_scan", { token }),
    forget: (token) => invoke("forget_drive_data", { token }),
  });

// The signed-in drive's last whole-drive scan, for the page's lifetime; forgotten at sign-out.
export function useLastScan(token: string | null): LastScanState & Omit<LastScanStore, "getState" | "subscribe"> {
  const [store] = useState(createAppStore);
  const state = useSyncExternalStore(store.subscribe, store.getState);
  useEffect(() => {
    if (!token) store.reset();
  }, [store, token]);
  const { ask, open, forget, reset } = store;
  return { ...state, ask, open, forget, reset };
}

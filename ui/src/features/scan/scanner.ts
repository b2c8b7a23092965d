import {
  isAuthFailure,
  type ContentChecked,
  type DuplicateGroup,
  type ScanProgress,
  type ScanResult,
} from "@/lib/bridge";
import { dropFiles, emptyPending, mergePending, putBack, type Pending, type Placement } from "./merge";
import { applyContentChecked, NO_PROOF, type ContentProof } from "./proof";

export type ScanMode = "quick" | "deep";

export interface ScanState {
  scanResults: ScanResult | null;
  // A scan command is running in the core; also one started before a sign-out, until it answers.
  isScanning: boolean;
  isCancelling: boolean;
  activeScanMode: ScanMode;
  scanProgress: ScanProgress | null;
  // The last scan was stopped by the user: its results are partial.
  stopped: boolean;
  // Set (to a new number) when a scan ended in a way the sign-in may explain: it failed as
  // unauthorized, or folders could not be read. The page then checks the session.
  sessionSuspect: number;
  // When the shown result was scanned, while it is the drive's stored one rather than a scan of
  // this page's; a new scan clears it.
  shownFrom: string | null;
  // What content checks proved about the shown groups (and the files they found different).
  proof: ContentProof;
}

export interface ScannerDeps {
  scan: (mode: ScanMode, token: string, folderIds: string[]) => Promise<ScanResult>;
  cancel: () => Promise<unknown>;
  alert: (text: string) => void;
  every: (ms: number, tick: () => void) => () => void;
}

export interface Scanner {
  getState: () => ScanState;
  subscribe: (listener: () => void) => () => void;
  // False when refused: no token, or a scan command is still running.
  start: (mode: ScanMode, token: string | null, folderIds: string[]) => boolean;
  cancel: () => void;
  // Shows a stored result (scanned at `from`) as a finished scan's answer; false, and nothing
  // changes, while a scan command runs.
  show: (result: ScanResult, from: string) => boolean;
  progress: (payload: ScanProgress) => void;
  found: (group: DuplicateGroup) => void;
  updated: (group: DuplicateGroup) => void;
  tick: () => void;
  // The ids the core removed: dropped from the result now and left out of every later merge and
  // of the scan's answer, until the next scan starts.
  removed: (ids: Iterable<string>) => void;
  // The ids the core restored: those removed since this scan started go back into their groups as
  // they were listed, and later merges take them again.
  restored: (ids: Iterable<string>) => void;
  // A content check's outcome for one group: the group is split into its sets of equal content
  // (as the core splits its records) and what was proven is remembered until the next scan.
  contentChecked: (checked: ContentChecked) => void;
  // Cancels a running scan and forgets everything; its later answer and events are dropped.
  signOut: () => void;
}

export const MERGE_INTERVAL_MS = 500;

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function createScanner(deps: ScannerDeps): Scanner {
  let state: ScanState = {
    scanResults: null,
    isScanning: false,
    isCancelling: false,
    activeScanMode: "deep",
    scanProgress: null,
    stopped: false,
    sessionSuspect: 0,
    shownFrom: null,
    proof: NO_PROOF,
  };
  const listeners = new Set<() => void>();
  // Each start and each sign-out opens a new generation; answers of an older one are dropped.
  let generation = 0;
  // Events are taken only while the current generation's scan runs.
  let live = false;
  let pending: Pending = emptyPending();
  let removedIds = new Set<string>();
  // Where each removed file was listed, for a restore.
  let removedFrom = new Map<string, Placement>();
  let stopTimer: (() => void) | null = null;

  const set = (patch: Partial<ScanState>) => {
    state = { ...state, ...patch };
    listeners.forEach((listener) => listener());
  };

  const endLive = () => {
    live = false;
    pending = emptyPending();
    stopTimer?.();
    stopTimer = null;
  };

  const tick = () => {
    if (!live || !state.scanResults) return;
    if (pending.found.length === 0 && pending.updated.length === 0) return;
    const merged = mergePending(state.scanResults, pending, removedIds);
    pending = emptyPending();
    set({ scanResults: merged });
  };

  const sendCancel = () => deps.cancel().catch((error: unknown) => console.error("Failed to cancel scan", error));

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    start(mode, token, folderIds) {
      if (!token || state.isScanning) return false;
      const mine = ++generation;
      live = true;
      pending = emptyPending();
      removedIds = new Set();
      removedFrom = new Map();
      stopTimer?.();
      stopTimer = deps.every(MERGE_INTERVAL_MS, tick);
      set({
        isScanning: true,
        isCancelling: false,
        stopped: false,
        scanProgress: null,
        shownFrom: null,
        proof: NO_PROOF,
        activeScanMode: mode,
        scanResults: {
          total_files_scanned: 0,
          duplicate_groups: [],
          total_duplicates: 0,
          wasted_space: 0,
          scan_mode: mode,
          skipped_folders: 0,
        },
      });

      deps.scan(mode, token, [...folderIds]).then(
        (answer) => {
          if (mine !== generation) return set({ isScanning: false, isCancelling: false });
          endLive();
          set({
            scanResults: dropFiles(answer, removedIds),
            isScanning: false,
            isCancelling: false,
            stopped: state.isCancelling,
            sessionSuspect: answer.skipped_folders ? state.sessionSuspect + 1 : state.sessionSuspect,
          });
        },
        (error: unknown) => {
          if (mine !== generation) return set({ isScanning: false, isCancelling: false });
          // What streamed before the failure stays, the groups still pending included.
          tick();
          endLive();
          const stopped = state.isCancelling;
          console.error("Scan failed:", error);
          // An expired sign-in is the session's to report ("Session Expired"), not an alert's.
          if (isAuthFailure(errorText(error))) {
            set({ isScanning: false, isCancelling: false, stopped, sessionSuspect: state.sessionSuspect + 1 });
            return;
          }
          set({ isScanning: false, isCancelling: false, stopped });
          deps.alert(`Scan failed: ${errorText(error)}`);
        },
      );
      return true;
    },

    show(result, from) {
      if (state.isScanning) return false;
      removedIds = new Set();
      removedFrom = new Map();
      set({ scanResults: result, scanProgress: null, stopped: false, shownFrom: from, proof: NO_PROOF });
      return true;
    },

    cancel() {
      if (!live || state.isCancelling) return;
      set({ isCancelling: true });
      void sendCancel();
    },

    progress(payload) {
      if (!live) return;
      const results = state.scanResults;
      set({
        scanProgress: payload,
        scanResults: results && { ...results, total_files_scanned: payload.current },
      });
    },
    found(group) {
      if (live) pending.found.push(group);
    },
    updated(group) {
      if (live) pending.updated.push(group);
    },
    tick,

    removed(ids) {
      const batch = new Set(ids);
      if (batch.size === 0) return;
      batch.forEach((id) => removedIds.add(id));
      if (!state.scanResults) return;
      state.scanResults.duplicate_groups.forEach((group, index) => {
        for (const file of group.files) {
          if (batch.has(file.id)) removedFrom.set(file.id, { group, index });
        }
      });
      set({ scanResults: dropFiles(state.scanResults, batch) });
    },

    restored(ids) {
      const back = new Map<string, Placement>();
      for (const id of ids) {
        if (!removedIds.delete(id)) continue;
        const placement = removedFrom.get(id);
        removedFrom.delete(id);
        if (placement) back.set(id, placement);
      }
      if (back.size > 0 && state.scanResults) set({ scanResults: putBack(state.scanResults, back, removedIds) });
    },

    contentChecked(checked) {
      if (!state.scanResults) return;
      const next = applyContentChecked(state.scanResults, state.proof, checked);
      if (next.result !== state.scanResults || next.proof !== state.proof)
        set({ scanResults: next.result, proof: next.proof });
    },

    signOut() {
      const running = state.isScanning;
      generation += 1;
      endLive();
      removedIds = new Set();
      removedFrom = new Map();
      if (running) void sendCancel();
      set({
        scanResults: null,
        scanProgress: null,
        isCancelling: running,
        stopped: false,
        shownFrom: null,
        proof: NO_PROOF,
      });
    },
  };
}

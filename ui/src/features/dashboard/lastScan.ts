// The drive's last whole-drive scan as the core keeps it: the dashboard's line about it, the mark
// of a results screen that shows it, and a small store of what the core last said.
import type { LastScan } from "@/lib/bridge";
import { count } from "@/lib/format/count";

export interface TimeFormat {
  // The user's locale and time zone unless given (tests give both).
  locale?: string;
  timeZone?: string;
}

// `scanned_at` (UTC, "2026-12-16T04:05:06Z") as a date and time of the user's locale; a text that
// is no time is shown as it came.
export function scanTimeText(scannedAt: string, format: TimeFormat = {}): string {
  const time = new Date(scannedAt);
  if (!scannedAt || Number.isNaN(time.getTime())) return scannedAt;
  return time.toLocaleString(format.locale, { dateStyle: "medium", timeStyle: "short", timeZone: format.timeZone });
}

export function lastScanLine(last: Pick<LastScan, "scanned_at" | "duplicate_groups">, format?: TimeFormat): string {
  return `Last scan: ${scanTimeText(last.scanned_at, format)} · ${count(last.duplicate_groups, "duplicate group")}`;
}

export function storedResultMark(scannedAt: string, format?: TimeFormat): string {
  return `From ${scanTimeText(scannedAt, format)}`;
}

export interface LastScanState {
  // The stored scan's summary (never its result); null when there is none, or the core could not say.
  last: LastScan | null;
  // "Show Results" asked the core for the stored result and it has not answered yet.
  opening: boolean;
}

export interface LastScanDeps {
  get: (token: string) => Promise<LastScan | null>;
  open: (token: string) => Promise<LastScan | null>;
  forget: (token: string) => Promise<unknown>;
}

export interface LastScanStore {
  getState: () => LastScanState;
  subscribe: (listener: () => void) => () => void;
  // Asks the core again; a failure reads as no stored scan (a drive without an index is no error).
  ask: (token: string) => void;
  // The stored scan with its result, or null when there is none any more (the line then goes) or
  // the store was reset or forgotten before the core answered. A failure rejects.
  open: (token: string) => Promise<LastScan | null>;
  // Deletes the drive's index and stored result; the line goes once the core has done it. A
  // failure rejects and leaves the line.
  forget: (token: string) => Promise<void>;
  // Signed out: forgets the line and drops every answer still to come.
  reset: () => void;
}

const summary = ({ scanned_at, scan_mode, duplicate_groups }: LastScan): LastScan => ({
  scanned_at,
  scan_mode,
  duplicate_groups,
});

export function createLastScanStore(deps: LastScanDeps): LastScanStore {
  let state: LastScanState = { last: null, opening: false };
  const listeners = new Set<() => void>();
  // A question's answer is taken while no later question, forget or reset came: a question asked
  // before a forget ended cannot bring the line back. An opened result is taken while no forget or
  // reset came.
  let question = 0;
  let epoch = 0;

  const set = (patch: Partial<LastScanState>) => {
    state = { ...state, ...patch };
    listeners.forEach((listener) => listener());
  };

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    ask(token) {
      const mine = ++question;
      deps.get(token).then(
        (last) => {
          if (mine === question) set({ last: last && summary(last) });
        },
        () => {
          if (mine === question) set({ last: null });
        },
      );
    },

    async open(token) {
      const mine = epoch;
      set({ opening: true });
      try {
        const opened = await deps.open(token);
        if (mine !== epoch) return null;
        set({ last: opened && summary(opened) });
        return opened?.result ? opened : null;
      } finally {
        set({ opening: false });
      }
    },

    async forget(token) {
      await deps.forget(token);
      question += 1;
      epoch += 1;
      set({ last: null });
    },

    reset() {
      question += 1;
      epoch += 1;
      set({ last: null, opening: false });
    },
  };
}

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, type DriveInfo, type RemovalRecord } from "@/lib/bridge";

// The most files the screen asks the journal for: the newest ones.
export const HISTORY_LIMIT = 5000;

export interface HistoryState {
  records: RemovalRecord[] | null;
  // The signed-in drive, which decides what can be restored or opened; null until known or when
  // it could not be read.
  drive: DriveInfo | null;
  error: string | null;
  reload: () => void;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// Reads the removal journal when the screen is entered and on `reload`, and the signed-in drive
// once; only the latest read's answer is applied.
export function useHistory(token: string): HistoryState {
  const [records, setRecords] = useState<RemovalRecord[] | null>(null);
  const [drive, setDrive] = useState<DriveInfo | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const latest = useRef(0);
  // The drive is read once per visit with the token it began with: a renewed token names the
  // same drive.
  const [firstToken] = useState(token);

  useEffect(() => {
    const read = ++latest.current;
    invoke("get_removal_history", { limit: HISTORY_LIMIT }).then(
      (answer) => {
        if (read !== latest.current) return;
        setRecords(answer);
        setError(null);
      },
      (failure: unknown) => {
        if (read !== latest.current) return;
        console.error("Failed to read the removal history:", failure);
        setError(errorText(failure));
      },
    );
  }, [attempt]);

  useEffect(() => {
    let current = true;
    invoke("get_drive_info", { token: firstToken }).then(
      (info) => {
        if (current) setDrive(info);
      },
      (failure: unknown) => console.error("Failed to fetch drive info:", failure),
    );
    return () => {
      current = false;
    };
  }, [firstToken]);

  const reload = useCallback(() => setAttempt((n) => n + 1), []);
  return { records, drive, error, reload };
}

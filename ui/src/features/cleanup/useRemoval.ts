import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { invoke, type ScanResult } from "@/lib/bridge";
import { removedSummary, totalSize } from "./amounts";
import { applyRemoval, REMOVAL_SUCCESS, removalMessage, removedAmong } from "./removal";

export interface RemovalOptions {
  // The access token of the current sign-in; without one nothing is sent.
  token: string | null;
  // Told the ids the core removed (never empty), for instance the scanner's `removed`, which keeps
  // them out of later merges and drops them from its results.
  onRemoved: (removed: ReadonlySet<string>) => void;
  // When the results are plain state instead: the removed files are taken out of the latest
  // results with `applyRemoval`.
  setScanResults?: Dispatch<SetStateAction<ScanResult | null>>;
}

export interface RemovalState {
  isDeleting: boolean;
  // The results screen's message line, or null.
  deleteResult: string | null;
  setDeleteResult: (text: string | null) => void;
  // Removes `ids` for good (`permanent`) or into the drive's recycle bin; `sizes` (by id) lets the
  // success line say how much went.
  onDelete: (permanent: boolean, ids: Iterable<string>, sizes?: ReadonlyMap<string, number>) => Promise<void>;
  // Drops the answer of a removal still running (sign-out): it changes nothing when it comes.
  forget: () => void;
}

const failureText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// The removal operation of the page's root. Only the ids in the core's answer leave the results;
// the rest stay listed (and stay ticked, since the selection is not touched here).
export function useRemoval({ token, setScanResults, onRemoved }: RemovalOptions): RemovalState {
  const [isDeleting, setIsDeleting] = useState(false);
  const [deleteResult, setDeleteResult] = useState<string | null>(null);
  const generation = useRef(0);
  const running = useRef(false);
  const onRemovedRef = useRef(onRemoved);
  useEffect(() => {
    onRemovedRef.current = onRemoved;
  }, [onRemoved]);

  const onDelete = useCallback(
    async (permanent: boolean, ids: Iterable<string>, sizes: ReadonlyMap<string, number> = new Map()) => {
      const fileIds = [...new Set(ids)];
      if (!token || fileIds.length === 0 || running.current) return;
      const mine = generation.current;
      running.current = true;
      setIsDeleting(true);
      setDeleteResult(null);
      try {
        const answer = await invoke(permanent ? "delete_files" : "move_to_trash", { token, fileIds });
        if (mine !== generation.current) return;
        const removed = removedAmong(fileIds, answer);
        if (removed.size > 0) {
          onRemovedRef.current(removed);
          setScanResults?.((results) => (results ? applyRemoval(results, removed) : results));
        }
        const message = removalMessage(fileIds, removed);
        const summary = removedSummary(removed.size, totalSize(sizes, removed), permanent);
        setDeleteResult(message === REMOVAL_SUCCESS ? message + summary : message);
      } catch (error) {
        if (mine !== generation.current) return;
        console.error("Delete failed:", error);
        setDeleteResult(`Error: ${failureText(error)}`);
      } finally {
        running.current = false;
        setIsDeleting(false);
      }
    },
    [token, setScanResults],
  );

  const forget = useCallback(() => {
    generation.current += 1;
    setDeleteResult(null);
  }, []);

  return { isDeleting, deleteResult, setDeleteResult, onDelete, forget };
}

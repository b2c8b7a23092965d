import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import type { MessageAction } from "@/components/MessageLine";
import { invoke, listen, type RemovalFailure, type ScanResult } from "@/lib/bridge";
import { removedSummary, totalSize } from "./amounts";
import { CHECK_CANCELLED, type ProvenRemoval } from "./contentCheck";
import { applyRemoval, REMOVAL_SUCCESS, removalMessage, removedAmong } from "./removal";
import { useUndoOffer } from "./useUndoOffer";

export interface RemovalOptions {
  // The access token of the current sign-in; without one nothing is sent.
  token: string | null;
  // Told the ids the core removed (never empty), for instance the scanner's `removed`, which keeps
  // them out of later merges and drops them from its results.
  onRemoved: (removed: ReadonlySet<string>) => void;
  // When the results are plain state instead: the removed files are taken out of the latest
  // results with `applyRemoval`.
  setScanResults?: Dispatch<SetStateAction<ScanResult | null>>;
  // The restore operation (`useRestore`): given, a removal into a personal drive's recycle bin
  // offers "Undo" for `UNDO_MS`.
  restore?: (ids: readonly string[]) => Promise<string | null>;
  // Proves the content of the ids first (the content check) and answers which of them to send and
  // which not, with why; null when the check was cancelled (nothing is removed then). A failure
  // of the check fails the removal.
  prove?: (ids: readonly string[]) => Promise<ProvenRemoval | null>;
}

export interface RemovalState {
  isDeleting: boolean;
  // The results screen's message line, or null.
  deleteResult: string | null;
  // The files the last removal did not remove, with the core's reasons, in the order it gave them.
  failures: RemovalFailure[];
  setDeleteResult: (text: string | null) => void;
  // Removes `ids` for good (`permanent`) or into the drive's recycle bin; `sizes` (by id) lets the
  // success line say how much went.
  onDelete: (permanent: boolean, ids: Iterable<string>, sizes?: ReadonlyMap<string, number>) => Promise<void>;
  // Drops the answer of a removal still running (sign-out): it changes nothing when it comes.
  forget: () => void;
  // "Undo" is offered beside the message: the last removal went into a personal drive's recycle
  // bin less than `UNDO_MS` ago and the message has not changed since.
  undoable: boolean;
  // "Undo" was clicked and the restore runs.
  undoing: boolean;
  undo: () => Promise<void>;
}

const failureText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// The removal operation of the page's root. Only the ids in the core's answer leave the results;
// the rest stay listed (and stay ticked, since the selection is not touched here).
export function useRemoval({ token, setScanResults, onRemoved, restore, prove }: RemovalOptions): RemovalState {
  const [isDeleting, setIsDeleting] = useState(false);
  const [deleteResult, setMessage] = useState<string | null>(null);
  const [failures, setFailures] = useState<RemovalFailure[]>([]);
  const undo = useUndoOffer(restore);
  const { withdraw, offer: offerUndo, run: runOffer } = undo;
  const setDeleteResult = useCallback(
    (text: string | null) => {
      withdraw();
      setMessage(text);
      setFailures([]);
    },
    [withdraw],
  );
  const generation = useRef(0);
  const running = useRef(false);
  const onRemovedRef = useRef(onRemoved);
  const proveRef = useRef(prove);
  useEffect(() => {
    onRemovedRef.current = onRemoved;
    proveRef.current = prove;
  }, [onRemoved, prove]);

  const onDelete = useCallback(
    async (permanent: boolean, ids: Iterable<string>, sizes: ReadonlyMap<string, number> = new Map()) => {
      const fileIds = [...new Set(ids)];
      if (!token || fileIds.length === 0 || running.current) return;
      const mine = generation.current;
      running.current = true;
      setIsDeleting(true);
      setDeleteResult(null);
      const asked = new Set(fileIds);
      const reasons = new Map<string, string>();
      const unlisten = listen("removal-failed", ({ id, reason }) => {
        if (asked.has(id)) reasons.set(id, reason);
      });
      // Another removal from the drive (another window or copy of the app) runs: this one waits.
      const unlistenWaiting = listen("removal-waiting", ({ message }) => {
        if (mine === generation.current) setMessage(message);
      });
      try {
        let send = fileIds;
        const refused = new Map<string, string>();
        if (proveRef.current) {
          const proven = await proveRef.current(fileIds);
          if (mine !== generation.current) return;
          if (proven === null) {
            setMessage(CHECK_CANCELLED);
            return;
          }
          send = proven.send;
          proven.refused.forEach(({ id, reason }) => refused.set(id, reason));
        }
        const answer =
          send.length > 0 ? await invoke(permanent ? "delete_files" : "move_to_trash", { token, fileIds: send }) : [];
        if (mine !== generation.current) return;
        refused.forEach((reason, id) => reasons.set(id, reason));
        const removed = removedAmong(send, answer);
        if (removed.size > 0) {
          onRemovedRef.current(removed);
          setScanResults?.((results) => (results ? applyRemoval(results, removed) : results));
        }
        const message = removalMessage(fileIds, removed);
        const summary = removedSummary(removed.size, totalSize(sizes, removed), permanent);
        setMessage(message === REMOVAL_SUCCESS ? message + summary : message);
        setFailures(
          fileIds.filter((id) => !removed.has(id) && reasons.has(id)).map((id) => ({ id, reason: reasons.get(id)! })),
        );
        if (!permanent && removed.size > 0) offerUndo(removed, fileIds.length);
      } catch (error) {
        if (mine !== generation.current) return;
        console.error("Delete failed:", error);
        setDeleteResult(`Error: ${failureText(error)}`);
      } finally {
        unlisten();
        unlistenWaiting();
        running.current = false;
        setIsDeleting(false);
      }
    },
    [token, setScanResults, setDeleteResult, offerUndo],
  );

  // Sign-out: the core stops sending removals (those on the wire finish), and their answer is dropped.
  const forget = useCallback(() => {
    generation.current += 1;
    setDeleteResult(null);
    if (running.current) {
      invoke("cancel_removal").catch((error: unknown) => console.error("Cancel removal failed:", error));
    }
  }, [setDeleteResult]);

  const runUndo = useCallback(async () => {
    const text = await runOffer();
    if (text === null) return;
    setMessage(text);
    setFailures([]);
  }, [runOffer]);

  return {
    isDeleting,
    deleteResult,
    failures,
    setDeleteResult,
    onDelete,
    forget,
    undoable: undo.ids !== null,
    undoing: undo.running,
    undo: runUndo,
  };
}

// The message line's "Undo", while the removal offers it.
export function undoAction({ undoable, undoing, undo }: RemovalState): MessageAction | null {
  return undoable ? { label: "Undo", onClick: () => void undo(), busy: undoing } : null;
}

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { binnedOnPersonalDrive, UNDO_MS } from "./undo";

// "Undo" of the last removal into the recycle bin: offered once the journal confirms a personal
// drive's bin, withdrawn after `UNDO_MS`, when the message changes, or when it has run.
export function useUndoOffer(restore?: (ids: readonly string[]) => Promise<string | null>) {
  const [ids, setIds] = useState<string[] | null>(null);
  const [running, setRunning] = useState(false);
  const offered = useRef(0);
  const timer = useRef<number | null>(null);
  const idsRef = useRef<string[] | null>(null);

  const stopTimer = () => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
  };
  const withdraw = useCallback(() => {
    offered.current += 1;
    stopTimer();
    idsRef.current = null;
    setIds(null);
  }, []);
  useEffect(() => stopTimer, []);

  // `removed` went into the recycle bin in a removal of `sent` ids; its journal lines are the newest.
  const offer = useCallback(
    (removed: ReadonlySet<string>, sent: number) => {
      if (!restore) return;
      const mine = ++offered.current;
      stopTimer();
      timer.current = window.setTimeout(() => {
        if (mine === offered.current) withdraw();
      }, UNDO_MS);
      invoke("get_removal_history", { limit: sent }).then(
        (records) => {
          if (mine !== offered.current || !binnedOnPersonalDrive(records, removed)) return;
          idsRef.current = [...removed];
          setIds(idsRef.current);
        },
        (error: unknown) => console.error("Could not read the removal journal:", error),
      );
    },
    [restore, withdraw],
  );

  // Restores the offered ids; answers the message line's text, or null when there was nothing to do.
  const run = useCallback(async () => {
    const wanted = idsRef.current;
    if (!restore || !wanted || running) return null;
    // The offer stands until the restore answers, however long it takes.
    stopTimer();
    setRunning(true);
    try {
      return await restore(wanted);
    } finally {
      withdraw();
      setRunning(false);
    }
  }, [restore, running, withdraw]);

  return { ids, running, offer, withdraw, run };
}

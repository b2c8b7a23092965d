import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { removedAmong } from "./removal";
import { restoreMessage } from "./undo";

export interface RestoreState {
  isRestoring: boolean;
  // Brings `ids` back from the drive's recycle bin and answers the message line's text; the ids
  // the core restored go to `onRestored`. Answers null when the restore was forgotten meanwhile.
  restore: (ids: readonly string[]) => Promise<string | null>;
  // Drops the answer of a restore still running (sign-out).
  forget: () => void;
}

// The restore operation of the page's root, for "Undo" and the history screen alike.
export function useRestore({
  token,
  onRestored,
}: {
  token: string | null;
  onRestored: (restored: ReadonlySet<string>) => void;
}): RestoreState {
  const [running, setRunning] = useState(0);
  const generation = useRef(0);
  const onRestoredRef = useRef(onRestored);
  useEffect(() => {
    onRestoredRef.current = onRestored;
  }, [onRestored]);

  const restore = useCallback(
    async (ids: readonly string[]) => {
      const fileIds = [...new Set(ids)];
      if (!token || fileIds.length === 0) return null;
      const mine = generation.current;
      setRunning((n) => n + 1);
      try {
        // An id the core names but was not asked for is ignored, as after a removal.
        const restored = removedAmong(fileIds, await invoke("restore_items", { token, fileIds }));
        if (mine !== generation.current) return null;
        if (restored.size > 0) onRestoredRef.current(restored);
        return restoreMessage(fileIds.length, restored.size);
      } catch (error) {
        if (mine !== generation.current) return null;
        console.error("Restore failed:", error);
        return restoreMessage(fileIds.length, 0);
      } finally {
        setRunning((n) => n - 1);
      }
    },
    [token],
  );

  const forget = useCallback(() => {
    generation.current += 1;
  }, []);

  return { isRestoring: running > 0, restore, forget };
}

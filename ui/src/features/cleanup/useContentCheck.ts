import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, listen, type ContentCheckAnswer, type ContentChecked, type ContentProgress } from "@/lib/bridge";

export interface ContentCheckRun {
  // The group "Check Content" was pressed on, or null for the check before a removal.
  groupId: string | null;
  // The latest progress, when the check was started and when that progress came (for time left).
  progress: ContentProgress | null;
  startedAt: number;
  progressAt: number;
  cancelling: boolean;
}

export interface ContentCheckState {
  // The check running, or null.
  running: ContentCheckRun | null;
  // Runs `verify_content` for `fileIds`; each group's outcome goes to `onChecked` as it comes (and
  // once more from the answer for any whose event was missed). Answers null when a check is
  // already running or the page signed out meanwhile; rejects with the core's failure.
  run: (fileIds: readonly string[], groupId?: string | null) => Promise<ContentCheckAnswer | null>;
  // "Cancel": the core stops within a second and the check answers as cancelled.
  cancel: () => void;
  // Sign-out: the running check is stopped and its answer dropped.
  forget: () => void;
}

export interface ContentCheckOptions {
  token: string | null;
  onChecked: (checked: ContentChecked) => void;
  now?: () => number;
}

// The content check of the page's root: one at a time, with its progress for the progress line.
export function useContentCheck({ token, onChecked, now = Date.now }: ContentCheckOptions): ContentCheckState {
  const [running, setRunning] = useState<ContentCheckRun | null>(null);
  const busy = useRef(false);
  const generation = useRef(0);
  const onCheckedRef = useRef(onChecked);
  useEffect(() => {
    onCheckedRef.current = onChecked;
  }, [onChecked]);
  const clock = useRef(now);

  const run = useCallback(
    async (fileIds: readonly string[], groupId: string | null = null) => {
      if (!token || busy.current) return null;
      busy.current = true;
      const mine = ++generation.current;
      const startedAt = clock.current();
      setRunning({ groupId, progress: null, startedAt, progressAt: startedAt, cancelling: false });
      const seen = new Set<string>();
      const stop = [
        listen("content-progress", (progress) => {
          if (mine !== generation.current) return;
          const at = clock.current();
          setRunning((current) => current && { ...current, progress, progressAt: at });
        }),
        listen("content-checked", (checked) => {
          if (mine !== generation.current) return;
          seen.add(JSON.stringify(checked));
          onCheckedRef.current(checked);
        }),
      ];
      try {
        const answer = await invoke("verify_content", { token, fileIds: [...new Set(fileIds)] });
        if (mine !== generation.current) return null;
        for (const checked of answer.groups) {
          if (!seen.has(JSON.stringify(checked))) onCheckedRef.current(checked);
        }
        return answer;
      } finally {
        stop.forEach((unlisten) => unlisten());
        if (mine === generation.current) setRunning(null);
        busy.current = false;
      }
    },
    [token],
  );

  const cancel = useCallback(() => {
    if (!busy.current) return;
    setRunning((current) => current && { ...current, cancelling: true });
    invoke("cancel_content_check").catch((error: unknown) => console.error("Cancel content check failed:", error));
  }, []);

  const forget = useCallback(() => {
    if (!busy.current) return;
    generation.current += 1;
    setRunning(null);
    invoke("cancel_content_check").catch((error: unknown) => console.error("Cancel content check failed:", error));
  }, []);

  return { running, run, cancel, forget };
}

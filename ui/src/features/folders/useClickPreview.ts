import { useCallback, useEffect, useRef } from "react";

// Longer than most systems' double-click interval.
export const DOUBLE_CLICK_MS = 400;

// What a click on a tile does to the preview. Where the panel is laid over the tiles (a narrow
// window), it opens only once the click has proved single: opened at once it could slide under the
// pointer between the two clicks of a double click. `clicks` is the click's count (`detail`): the
// second click of a double click cancels a pending opening and opens nothing.
export function useClickPreview(open: (id: string) => void, overlay: boolean) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancel = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);
  useEffect(() => cancel, [cancel]);

  return useCallback(
    (id: string, clicks: number) => {
      cancel();
      if (clicks > 1) return;
      if (!overlay) return open(id);
      timer.current = setTimeout(() => {
        timer.current = null;
        open(id);
      }, DOUBLE_CLICK_MS);
    },
    [open, overlay, cancel],
  );
}

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { sessionStillWorks } from "./sessionCheck";

// Checks the sign-in each time `suspect` changes to a new non-zero value (a scan ended in a way an
// expired sign-in explains) and answers whether it is lost; `clear` forgets it (on sign-out).
export function useSessionCheck(
  token: string | null,
  renew: () => Promise<string | null>,
  suspect: number,
): { lost: boolean; clear: () => void } {
  const [lost, setLost] = useState(false);
  const renewRef = useRef(renew);
  const tokenRef = useRef(token);
  useEffect(() => {
    renewRef.current = renew;
    tokenRef.current = token;
  }, [renew, token]);

  useEffect(() => {
    const current = tokenRef.current;
    if (suspect === 0 || !current) return;
    let live = true;
    void sessionStillWorks(
      current,
      (t) => invoke("get_drive_info", { token: t }),
      () => renewRef.current(),
    ).then((works) => {
      if (live && !works) setLost(true);
    });
    return () => {
      live = false;
    };
  }, [suspect]);

  const clear = useCallback(() => setLost(false), []);
  return { lost: lost && token !== null, clear };
}

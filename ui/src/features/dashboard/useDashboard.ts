import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, type DriveInfo } from "@/lib/bridge";
import { failureText, isUnnamedAccount, stepAfterFailure } from "./driveRules";

export interface DashboardState {
  info: DriveInfo | null;
  loading: boolean;
  error: string | null;
  expired: boolean;
}

// Loads the drive and the region when entered and whenever the token changes. Only the latest
// load's answer is applied. An authorization failure first renews the token once (the new token
// reloads the screen); a failure after that, or a failed renewal, marks the session expired.
export function useDashboard(
  token: string,
  renew: () => Promise<string | null>,
): DashboardState & { region: string; retry: () => void } {
  // "Retry" loads again with the same token.
  const [attempt, setAttempt] = useState(0);
  const loadKey = `${attempt}:${token}`;
  // `answeredFor` is the load (attempt and token) that last answered: any other is still loading.
  const [state, setState] = useState<Omit<DashboardState, "loading"> & { answeredFor: string | null }>({
    answeredFor: null,
    info: null,
    error: null,
    expired: false,
  });
  const [region, setRegion] = useState("Local");
  const latest = useRef(0);
  const renewed = useRef(new Set<string>());
  const renewRef = useRef(renew);
  useEffect(() => {
    renewRef.current = renew;
  }, [renew]);

  useEffect(() => {
    const load = ++latest.current;
    const current = () => load === latest.current;

    invoke("get_drive_info", { token }).then(
      (info) => {
        if (!current()) return;
        setState((s) => ({ answeredFor: loadKey, info, error: null, expired: s.expired || isUnnamedAccount(info) }));
      },
      async (failure: unknown) => {
        if (!current()) return;
        const message = failureText(failure);
        const step = stepAfterFailure(message, token, renewed.current);
        if (step === "renew") {
          renewed.current.add(token);
          const fresh = await renewRef.current();
          if (fresh) renewed.current.add(fresh);
          // A new token reloads the screen through this effect; this load is then no longer current.
          if (!current() || (fresh && fresh !== token)) return;
        }
        setState((s) => ({ ...s, answeredFor: loadKey, error: message, expired: s.expired || step !== "error" }));
      },
    );

    invoke("get_region").then(
      (answer) => {
        if (current()) setRegion(answer);
      },
      (failure: unknown) => console.error("Failed to fetch region:", failure),
    );

    return () => {
      if (current()) latest.current += 1;
    };
  }, [token, loadKey]);

  const retry = useCallback(() => setAttempt((n) => n + 1), []);
  const { answeredFor, info, error, expired } = state;
  return { info, error, expired, loading: answeredFor !== loadKey, region, retry };
}

import { useEffect, useState, useSyncExternalStore } from "react";
import { invoke } from "@/lib/bridge";
import { startRenewalSchedule } from "./renewal";
import { createSession, type Session, type SessionState } from "./session";
import { createSignInStore } from "./signInStore";

export function createAppSession(): Session {
  const store = createSignInStore(
    {
      get: (name) => invoke("secret_get", { name }),
      set: (name, value) => invoke("secret_set", { name, value }),
      remove: (name) => invoke("secret_delete", { name }),
    },
    window.localStorage,
  );
  return createSession({
    store,
    refresh: (refreshToken, accountType) => invoke("refresh_token", { refreshToken, accountType }),
  });
}

// The page's one session: read from the sign-in store once, renewed on schedule while signed in.
export function useSession(): SessionState & Omit<Session, "getState" | "subscribe" | "start"> {
  const [session] = useState(createAppSession);
  const state = useSyncExternalStore(session.subscribe, session.getState);

  useEffect(() => {
    void session.start();
  }, [session]);

  const { accessToken, refreshToken, accountType } = state;
  useEffect(() => {
    if (!accessToken) return;
    return startRenewalSchedule(() => void session.renew());
  }, [session, accessToken, refreshToken, accountType]);

  return { ...state, login: session.login, logout: session.logout, renew: session.renew };
}

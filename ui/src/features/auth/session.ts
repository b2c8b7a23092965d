// The sign-in state the whole page shares: the two tokens and the account type, how a sign-in
// completes, how the user signs out, and the renewal of the access token. Plain code with a
// subscription, so tests drive it without a window; `useSession` connects it to React.
import type { AccountType, TokenResponse } from "@/lib/bridge";
import type { SignInStore } from "./signInStore";

export interface SessionState {
  ready: boolean; // the stored sign-in has been read
  accessToken: string | null;
  refreshToken: string | null;
  accountType: AccountType;
}

export interface SessionDeps {
  store: SignInStore;
  refresh: (refreshToken: string, accountType: AccountType) => Promise<TokenResponse>;
}

export interface Session {
  getState(): SessionState;
  subscribe(listener: () => void): () => void;
  start(): Promise<SessionState>;
  login(accessToken: string, accountType: AccountType, refreshToken?: string | null): void;
  logout(): void;
  // Renews the access token; answers the new one, or null when nothing was renewed.
  renew(): Promise<string | null>;
}

export function createSession({ store, refresh }: SessionDeps): Session {
  let state: SessionState = { ready: false, accessToken: null, refreshToken: null, accountType: "personal" };
  const listeners = new Set<() => void>();
  // Changes with every sign-in and sign-out, so that a renewal answering afterwards is dropped.
  let generation = 0;
  let renewing: Promise<string | null> | null = null;

  const update = (next: Partial<SessionState>) => {
    state = { ...state, ...next };
    for (const listener of [...listeners]) listener();
  };
  const logStoreError = (error: unknown) => console.error("Failed to store the sign-in:", error);

  async function renewOnce(): Promise<string | null> {
    const started = generation;
    const refreshToken = state.refreshToken ?? (await store.storedRefreshToken());
    if (!refreshToken || started !== generation) return null;
    const accountType = state.accountType;
    console.log("Attempting to refresh access token...");
    let answer: TokenResponse;
    try {
      answer = await refresh(refreshToken, accountType);
    } catch (error) {
      console.error("Token refresh failed:", error);
      return null;
    }
    if (started !== generation) {
      console.warn("Token refresh answered after the sign-in changed; its tokens are dropped.");
      return null;
    }
    if (!answer.access_token) return null;
    const next: Partial<SessionState> = { accessToken: answer.access_token };
    void store.setAccessToken(answer.access_token).catch(logStoreError);
    if (answer.refresh_token) {
      next.refreshToken = answer.refresh_token;
      void store.setRefreshToken(answer.refresh_token).catch(logStoreError);
    }
    update(next);
    console.log("Token refreshed successfully.");
    return answer.access_token;
  }

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    async start() {
      const startedAt = generation;
      const stored = await store.load();
      // A sign-in that completed while the store was read wins over what was stored.
      if (startedAt === generation) update({ ...stored, ready: true });
      else update({ ready: true });
      return state;
    },
    login(accessToken, accountType, refreshToken) {
      generation += 1;
      renewing = null;
      void store.setAccessToken(accessToken).catch(logStoreError);
      store.setAccountType(accountType);
      const next: Partial<SessionState> = { accessToken, accountType, ready: true };
      if (refreshToken) {
        next.refreshToken = refreshToken;
        void store.setRefreshToken(refreshToken).catch(logStoreError);
      }
      update(next);
    },
    logout() {
      generation += 1;
      renewing = null;
      void store.clear().catch(logStoreError);
      update({ accessToken: null, refreshToken: null, accountType: "personal" });
    },
    renew() {
      // One renewal at a time: refresh tokens are single-use, a second request would spend the new one.
      if (!renewing) {
        const current = renewOnce().finally(() => {
          if (renewing === current) renewing = null;
        });
        renewing = current;
      }
      return renewing;
    },
  };
}

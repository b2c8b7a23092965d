// Where the sign-in lives between runs: the two tokens in the operating system's credential store
// (through the core's secret commands), the account type in the page's own storage. When the
// credential store cannot be used the tokens are kept in memory only, and the console says so.
import type { AccountType, CredentialName } from "@/lib/bridge";

export const ACCESS_TOKEN = "onedrive_access_token";
export const REFRESH_TOKEN = "onedrive_refresh_token";
export const ACCOUNT_TYPE = "onedrive_account_type";

export interface StoredSignIn {
  accessToken: string | null;
  refreshToken: string | null;
  accountType: AccountType;
}

// The core's secret commands, narrowed to what the store needs.
export interface SecretCommands {
  get(name: CredentialName): Promise<string | null>;
  set(name: CredentialName, value: string): Promise<null>;
  remove(name: CredentialName): Promise<null>;
}

export interface SignInStore {
  // Reads the sign-in; moves one left in plain storage by an earlier installation into the
  // credential store first.
  load(): Promise<StoredSignIn>;
  storedRefreshToken(): Promise<string | null>;
  setAccessToken(token: string): Promise<void>;
  setRefreshToken(token: string): Promise<void>;
  setAccountType(type: AccountType): void;
  clear(): Promise<void>;
}

function accountTypeFrom(value: string | null): AccountType {
  return value === "business" ? "business" : "personal";
}

export function createSignInStore(secrets: SecretCommands, storage: Storage): SignInStore {
  let memoryOnly = false;
  const memory = new Map<CredentialName, string>();
  // The core runs secret commands concurrently; one chain keeps a sign-out after a sign-in in order.
  let chain: Promise<unknown> = Promise.resolve();

  const useMemory = (error: unknown) => {
    if (!memoryOnly) console.warn("Credential store unavailable; the sign-in is kept in memory only:", error);
    memoryOnly = true;
  };

  function queued<T>(operation: () => Promise<T>): Promise<T> {
    const next = chain.then(operation, operation);
    chain = next.catch(() => undefined);
    return next;
  }

  const get = (name: CredentialName) =>
    queued(async () => {
      if (!memoryOnly) {
        try {
          return await secrets.get(name);
        } catch (error) {
          useMemory(error);
        }
      }
      return memory.get(name) ?? null;
    });

  const set = (name: CredentialName, value: string) =>
    queued(async () => {
      memory.set(name, value);
      if (memoryOnly) return;
      try {
        await secrets.set(name, value);
      } catch (error) {
        useMemory(error);
      }
    });

  const remove = (name: CredentialName) =>
    queued(async () => {
      memory.delete(name);
      if (memoryOnly) return;
      try {
        await secrets.remove(name);
      } catch (error) {
        useMemory(error);
      }
    });

  async function migrate(name: CredentialName): Promise<void> {
    const legacy = storage.getItem(name);
    if (legacy === null) return;
    storage.removeItem(name);
    if (legacy === "") return;
    // A sign-in already in the credential store is newer than the one left in plain storage.
    if ((await get(name)) === null) await set(name, legacy);
  }

  return {
    async load() {
      await migrate(ACCESS_TOKEN);
      await migrate(REFRESH_TOKEN);
      const [accessToken, refreshToken] = await Promise.all([get(ACCESS_TOKEN), get(REFRESH_TOKEN)]);
      return {
        accessToken: accessToken || null,
        refreshToken: refreshToken || null,
        accountType: accountTypeFrom(storage.getItem(ACCOUNT_TYPE)),
      };
    },
    storedRefreshToken: async () => (await get(REFRESH_TOKEN)) || null,
    setAccessToken: (token) => set(ACCESS_TOKEN, token),
    setRefreshToken: (token) => set(REFRESH_TOKEN, token),
    setAccountType: (type) => storage.setItem(ACCOUNT_TYPE, type),
    async clear() {
      storage.removeItem(ACCOUNT_TYPE);
      await Promise.all([remove(ACCESS_TOKEN), remove(REFRESH_TOKEN)]);
    },
  };
}

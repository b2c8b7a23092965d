import { describe, expect, it, vi } from "vitest";
import type { CredentialName } from "@/lib/bridge";
import { createSignInStore, type SecretCommands } from "./signInStore";

function keyring(available = true) {
  const entries = new Map<CredentialName, string>();
  const unavailable = () => Promise.reject("Credential store unavailable: no keyring");
  const secrets: SecretCommands = {
    get: (name) => (available ? Promise.resolve(entries.get(name) ?? null) : unavailable()),
    set: (name, value) => (available ? (entries.set(name, value), Promise.resolve(null)) : unavailable()),
    remove: (name) => (available ? (entries.delete(name), Promise.resolve(null)) : unavailable()),
  };
  return { entries, secrets };
}

describe("sign-in store", () => {
  it("keeps the tokens in the credential store and the account type in plain storage", async () => {
    const { entries, secrets } = keyring();
    const store = createSignInStore(secrets, localStorage);
    await store.setAccessToken("A");
    await store.setRefreshToken("R");
    store.setAccountType("business");
    expect(Object.fromEntries(entries)).toEqual({ onedrive_access_token: "A", onedrive_refresh_token: "R" });
    expect({ ...localStorage }).toEqual({ onedrive_account_type: "business" });
    await expect(store.load()).resolves.toEqual({ accessToken: "A", refreshToken: "R", accountType: "business" });
    await store.clear();
    expect(entries.size).toBe(0);
    expect(localStorage.length).toBe(0);
    await expect(store.load()).resolves.toEqual({ accessToken: null, refreshToken: null, accountType: "personal" });
  });

  it("moves an earlier installation's sign-in out of plain storage once", async () => {
    const { entries, secrets } = keyring();
    localStorage.setItem("onedrive_access_token", "old-A");
    localStorage.setItem("onedrive_refresh_token", "old-R");
    localStorage.setItem("onedrive_account_type", "business");
    const store = createSignInStore(secrets, localStorage);
    await expect(store.load()).resolves.toEqual({
      accessToken: "old-A",
      refreshToken: "old-R",
      accountType: "business",
    });
    expect(localStorage.getItem("onedrive_access_token")).toBeNull();
    expect(localStorage.getItem("onedrive_refresh_token")).toBeNull();
    expect(Object.fromEntries(entries)).toEqual({ onedrive_access_token: "old-A", onedrive_refresh_token: "old-R" });
  });

  it("prefers a sign-in already in the credential store over one left in plain storage", async () => {
    const { entries, secrets } = keyring();
    entries.set("onedrive_access_token", "new-A");
    localStorage.setItem("onedrive_access_token", "old-A");
    const store = createSignInStore(secrets, localStorage);
    expect((await store.load()).accessToken).toBe("new-A");
    expect(localStorage.getItem("onedrive_access_token")).toBeNull();
  });

  it("keeps the tokens in memory only, and says so once, when the credential store is unavailable", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    localStorage.setItem("onedrive_refresh_token", "old-R");
    const store = createSignInStore(keyring(false).secrets, localStorage);
    await expect(store.load()).resolves.toMatchObject({ accessToken: null, refreshToken: "old-R" });
    expect(localStorage.getItem("onedrive_refresh_token")).toBeNull(); // never left in the clear
    await store.setAccessToken("A");
    await expect(store.load()).resolves.toMatchObject({ accessToken: "A", refreshToken: "old-R" });
    await store.clear();
    await expect(store.load()).resolves.toMatchObject({ accessToken: null, refreshToken: null });
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0][0])).toContain("memory only");
  });

  it("applies writes in the order they were made, even when the core answers out of order", async () => {
    const entries = new Map<string, string>();
    const slowSet: SecretCommands["set"] = (name, value) =>
      new Promise((resolve) =>
        setTimeout(() => {
          entries.set(name, value);
          resolve(null);
        }, 20),
      );
    const store = createSignInStore(
      {
        get: async (name) => entries.get(name) ?? null,
        set: slowSet,
        remove: async (name) => (entries.delete(name), null),
      },
      localStorage,
    );
    const writes = [store.setAccessToken("A"), store.clear()];
    await Promise.all(writes);
    expect(entries.size).toBe(0);
  });
});

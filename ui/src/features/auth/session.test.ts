import { describe, expect, it, vi } from "vitest";
import type { AccountType, TokenResponse } from "@/lib/bridge";
import { deferred } from "@/test/fakeTransport";
import { createSession } from "./session";
import { createSignInStore } from "./signInStore";

function setup(stored: Record<string, string> = {}) {
  const entries = new Map<string, string>(Object.entries(stored));
  const store = createSignInStore(
    {
      get: async (name) => entries.get(name) ?? null,
      set: async (name, value) => (entries.set(name, value), null),
      remove: async (name) => (entries.delete(name), null),
    },
    localStorage,
  );
  const refreshes: Array<{
    refreshToken: string;
    accountType: AccountType;
    answer: ReturnType<typeof deferred<TokenResponse>>;
  }> = [];
  const session = createSession({
    store,
    refresh: (refreshToken, accountType) => {
      const answer = deferred<TokenResponse>();
      refreshes.push({ refreshToken, accountType, answer });
      return answer.promise;
    },
  });
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { session, entries, refreshes, settle };
}

const tokens = (access: string, refresh: string | null = null): TokenResponse => ({
  access_token: access,
  refresh_token: refresh,
  expires_in: 3600,
});

describe("session", () => {
  it("starts from the stored sign-in", async () => {
    const { session } = setup({ onedrive_access_token: "A", onedrive_refresh_token: "R" });
    localStorage.setItem("onedrive_account_type", "business");
    expect(session.getState().ready).toBe(false);
    await session.start();
    expect(session.getState()).toEqual({ ready: true, accessToken: "A", refreshToken: "R", accountType: "business" });
  });

  it("stores a sign-in, and one without a refresh token keeps the earlier refresh token", async () => {
    const { session, entries, settle } = setup({ onedrive_refresh_token: "R0" });
    await session.start();
    session.login("A1", "business", "R1");
    await settle();
    expect(Object.fromEntries(entries)).toEqual({ onedrive_access_token: "A1", onedrive_refresh_token: "R1" });
    expect(localStorage.getItem("onedrive_account_type")).toBe("business");
    session.login("A2", "business", null);
    await settle();
    expect(session.getState()).toMatchObject({ accessToken: "A2", refreshToken: "R1" });
    expect(entries.get("onedrive_refresh_token")).toBe("R1");
  });

  it("signs out: the three entries are removed and the account type is personal again", async () => {
    const { session, entries, settle } = setup();
    await session.start();
    session.login("A", "business", "R");
    await settle();
    session.logout();
    await settle();
    expect(entries.size).toBe(0);
    expect(localStorage.getItem("onedrive_account_type")).toBeNull();
    expect(session.getState()).toEqual({ ready: true, accessToken: null, refreshToken: null, accountType: "personal" });
  });

  describe("renewal", () => {
    it("sends nothing without a refresh token in memory or in the store", async () => {
      const { session, refreshes } = setup({ onedrive_access_token: "A" });
      await session.start();
      await expect(session.renew()).resolves.toBeNull();
      expect(refreshes).toHaveLength(0);
    });

    it("uses the stored refresh token and the current account type, and stores what comes back", async () => {
      const { session, refreshes, entries, settle } = setup({
        onedrive_access_token: "A",
        onedrive_refresh_token: "R",
      });
      localStorage.setItem("onedrive_account_type", "business");
      await session.start();
      const log = vi.spyOn(console, "log").mockImplementation(() => {});
      const renewed = session.renew();
      await settle();
      expect(refreshes.map(({ refreshToken, accountType }) => ({ refreshToken, accountType }))).toEqual([
        { refreshToken: "R", accountType: "business" },
      ]);
      refreshes[0].answer.resolve(tokens("A2", "R2"));
      await expect(renewed).resolves.toBe("A2");
      await settle();
      expect(Object.fromEntries(entries)).toEqual({ onedrive_access_token: "A2", onedrive_refresh_token: "R2" });
      expect(log.mock.calls.map((call) => call[0])).toEqual([
        "Attempting to refresh access token...",
        "Token refreshed successfully.",
      ]);
    });

    it("keeps the old tokens and only logs when the renewal fails", async () => {
      const { session, refreshes, entries, settle } = setup({
        onedrive_access_token: "A",
        onedrive_refresh_token: "R",
      });
      await session.start();
      vi.spyOn(console, "log").mockImplementation(() => {});
      const error = vi.spyOn(console, "error").mockImplementation(() => {});
      const renewed = session.renew();
      await settle();
      refreshes[0].answer.reject("Token refresh failed: invalid_grant");
      await expect(renewed).resolves.toBeNull();
      expect(session.getState()).toMatchObject({ accessToken: "A", refreshToken: "R" });
      expect(entries.get("onedrive_access_token")).toBe("A");
      expect(error).toHaveBeenCalledWith("Token refresh failed:", "Token refresh failed: invalid_grant");
    });

    it.each([
      { name: "after a sign-out", change: (s: ReturnType<typeof setup>["session"]) => s.logout(), access: null },
      {
        name: "after a new sign-in",
        change: (s: ReturnType<typeof setup>["session"]) => s.login("B-access", "business", "B-refresh"),
        access: "B-access",
      },
    ])("drops an answer that comes $name", async ({ change, access }) => {
      const { session, refreshes, entries, settle } = setup({
        onedrive_access_token: "A",
        onedrive_refresh_token: "R",
      });
      await session.start();
      vi.spyOn(console, "log").mockImplementation(() => {});
      vi.spyOn(console, "warn").mockImplementation(() => {});
      const renewed = session.renew();
      await settle();
      change(session);
      await settle();
      refreshes[0].answer.resolve(tokens("A-late", "R-late"));
      await expect(renewed).resolves.toBeNull();
      await settle();
      expect(session.getState().accessToken).toBe(access);
      expect([...entries.values()]).not.toContain("A-late");
      expect([...entries.values()]).not.toContain("R-late");
    });

    it("runs one renewal at a time: a second request shares the first", async () => {
      const { session, refreshes, settle } = setup({ onedrive_access_token: "A", onedrive_refresh_token: "R" });
      await session.start();
      vi.spyOn(console, "log").mockImplementation(() => {});
      const first = session.renew();
      const second = session.renew();
      await settle();
      expect(refreshes).toHaveLength(1);
      refreshes[0].answer.resolve(tokens("A2"));
      await expect(Promise.all([first, second])).resolves.toEqual(["A2", "A2"]);
      expect(session.getState().refreshToken).toBe("R"); // no new refresh token came: the old one stays
    });
  });
});

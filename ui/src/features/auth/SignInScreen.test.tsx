import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { installFakeTransport } from "@/test/fakeTransport";
import { SignInScreen } from "./SignInScreen";

const tokens = { access_token: "A", refresh_token: "R", expires_in: 3600 };

function setup(answers: Parameters<typeof installFakeTransport>[0] = {}) {
  const fake = installFakeTransport({
    get_auth_url: ({ accountType }) => `https://login.example/${String(accountType)}`,
    "shell:open_url": () => null,
    cancel_sign_in: () => null,
    exchange_code: () => tokens,
    ...answers,
  });
  const onLogin = vi.fn();
  render(<SignInScreen onLogin={onLogin} />);
  return { fake, onLogin, user: userEvent.setup() };
}

describe("SignInScreen", () => {
  it("closes the core's listener on Cancel and when the screen is left mid-wait, not before", async () => {
    const { fake, user } = setup();
    await user.click(screen.getByRole("button", { name: /Sign In Personal/ }));
    await waitFor(() => expect(fake.callsOf("shell:open_url")).toHaveLength(1));
    expect(fake.callsOf("cancel_sign_in")).toHaveLength(0);
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(fake.callsOf("cancel_sign_in")).toHaveLength(1));

    await user.click(screen.getByRole("button", { name: /Sign In Business/ }));
    await waitFor(() => expect(fake.callsOf("shell:open_url")).toHaveLength(2));
    cleanup();
    await waitFor(() => expect(fake.callsOf("cancel_sign_in")).toHaveLength(2));
  });

  it("opens the sign-in address for the pressed account type and exchanges the code with that type", async () => {
    const { fake, onLogin, user } = setup();
    await user.click(screen.getByRole("button", { name: /Sign In Business/ }));
    expect(screen.getByText("Authenticating with Microsoft")).toBeTruthy();
    await waitFor(() => expect(fake.callsOf("shell:open_url")).toHaveLength(1));
    expect(fake.callsOf("shell:open_url")[0].args).toEqual({ url: "https://login.example/business" });
    act(() => fake.emit("auth-callback", "the-code"));
    await waitFor(() => expect(onLogin).toHaveBeenCalledWith("A", "business", "R"));
    expect(fake.callsOf("exchange_code")[0].args).toEqual({ code: "the-code", accountType: "business" });
  });

  it.each([
    { name: "before any button was pressed", prepare: async () => {} },
    {
      name: "after Cancel",
      prepare: async (user: ReturnType<typeof userEvent.setup>) => {
        await user.click(screen.getByRole("button", { name: /Sign In Personal/ }));
        await user.click(screen.getByRole("button", { name: "Cancel" }));
      },
    },
  ])("ignores a callback that arrives $name", async ({ prepare }) => {
    const { fake, onLogin, user } = setup();
    await prepare(user);
    act(() => fake.emit("auth-callback", "code"));
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(fake.callsOf("exchange_code")).toHaveLength(0);
    expect(onLogin).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: /Sign In Personal/ })).toBeTruthy();
  });

  it.each([
    { error: "access_denied", description: "AADSTS65004: User declined to consent.", shown: "Sign-in was cancelled." },
    {
      error: "invalid_request",
      description: "AADSTS90014: The request body must contain a parameter.\r\nTrace ID: t-2",
      shown: "Sign-in failed: The request body must contain a parameter.",
    },
    { error: "server_error", description: "", shown: "Sign-in failed: server_error" },
    { error: "timed_out", description: "Sign-in timed out.", shown: "Sign-in timed out." },
  ])("ends the waiting view when the browser comes back with $error", async ({ error, description, shown }) => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const { fake, user } = setup();
    await user.click(screen.getByRole("button", { name: /Sign In Personal/ }));
    expect(screen.getByText("Authenticating with Microsoft")).toBeTruthy();
    act(() => fake.emit("auth-error", { error, description }));
    expect(screen.getByRole("alert").textContent).toBe(shown);
    expect(screen.queryByText("Authenticating with Microsoft")).toBeNull();
    expect(screen.getByRole("button", { name: /Sign In Personal/ })).toBeTruthy();
    expect(fake.callsOf("exchange_code")).toHaveLength(0);
    expect(log).toHaveBeenCalled();
  });

  it("ignores an empty code and keeps waiting", async () => {
    const { fake, user } = setup();
    await user.click(screen.getByRole("button", { name: /Sign In Personal/ }));
    act(() => fake.emit("auth-callback", ""));
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(fake.callsOf("exchange_code")).toHaveLength(0);
    expect(screen.getByText("Authenticating with Microsoft")).toBeTruthy();
  });

  it.each([
    {
      failure: "Token exchange failed (400 Bad Request): invalid_grant",
      shown: "Sign-in failed: Token exchange failed (400 Bad Request): invalid_grant",
    },
    {
      failure:
        'Token exchange failed (400 Bad Request): {"error":"invalid_grant","error_description":"AADSTS70000: The code is not valid.\\r\\nTrace ID: t-1\\r\\nCorrelation ID: c-1"}',
      shown: "Sign-in failed: The code is not valid.",
    },
    { failure: { reason: 1 }, shown: "Authentication failed. Please try again." },
  ])(
    "shows a failed exchange ($shown) with both buttons usable; a new attempt clears it",
    async ({ failure, shown }) => {
      vi.spyOn(console, "error").mockImplementation(() => {});
      const { fake, user } = setup({
        exchange_code: () => {
          throw failure;
        },
      });
      await user.click(screen.getByRole("button", { name: /Sign In Personal/ }));
      act(() => fake.emit("auth-callback", "code"));
      expect((await screen.findByRole("alert")).textContent).toBe(shown);
      await user.click(screen.getByRole("button", { name: /Sign In Business/ }));
      expect(screen.queryByRole("alert")).toBeNull();
    },
  );

  it("shows why the sign-in could not start and goes back to the buttons", async () => {
    const { user } = setup({
      "shell:open_url": () => {
        throw "Cannot open https://login.example/personal: no browser";
      },
    });
    await user.click(screen.getByRole("button", { name: /Sign In Personal/ }));
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Cannot open https://login.example/personal: no browser",
    );
    expect(screen.getByRole("button", { name: /Sign In Personal/ })).toBeTruthy();
  });

  it("listens to auth-callback once while shown, and not after", async () => {
    const { fake, user } = setup();
    expect(fake.listeners("auth-callback")).toBe(1);
    await user.click(screen.getByRole("button", { name: /Sign In Personal/ }));
    expect(fake.listeners("auth-callback")).toBe(1);
  });
});

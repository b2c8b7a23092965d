import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { installFakeTransport } from "@/test/fakeTransport";
import { SignInScreen } from "./SignInScreen";

const file = "/home/ada/.config/dupewise/settings.ini";

function setup(answers: Parameters<typeof installFakeTransport>[0]) {
  const fake = installFakeTransport({ get_auth_url: () => "https://login.example/", ...answers });
  render(<SignInScreen onLogin={() => {}} />);
  return { fake, user: userEvent.setup() };
}

describe("the sign-in screen without a configured Microsoft app", () => {
  it("says where the settings go and offers the demo, which it starts on request", async () => {
    const { fake, user } = setup({
      get_sign_in_setup: () => ({ configured: false, settings_file: file }),
      start_demo: () => null,
    });
    const notice = await screen.findByRole("region", { name: "Sign-in setup" });
    expect(notice.textContent).toContain("No Microsoft app is configured for sign-in.");
    expect(notice.textContent).toContain(file);
    expect(notice.textContent).toContain("DUPEWISE_CLIENT_ID");
    expect(notice.textContent).toContain("chmod 600");
    await user.click(screen.getByRole("button", { name: "Try the demo" }));
    await waitFor(() => expect(fake.callsOf("start_demo")).toHaveLength(1));
    expect(screen.getByRole("button", { name: /Sign In Personal/ })).toBeTruthy();
  });

  it("shows why the demo could not start", async () => {
    const { user } = setup({
      get_sign_in_setup: () => ({ configured: false, settings_file: file }),
      start_demo: () => {
        throw "The demo's files are not installed (looked in /usr/share/dupewise/demo)";
      },
    });
    await user.click(await screen.findByRole("button", { name: "Try the demo" }));
    expect((await screen.findByText(/files are not installed/)).textContent).toBe(
      "The demo's files are not installed (looked in /usr/share/dupewise/demo)",
    );
  });

  it("shows nothing of it when an app is configured", async () => {
    const { fake } = setup({ get_sign_in_setup: () => ({ configured: true, settings_file: file }) });
    await waitFor(() => expect(fake.callsOf("get_sign_in_setup")).toHaveLength(1));
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(screen.queryByRole("region", { name: "Sign-in setup" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Try the demo" })).toBeNull();
  });
});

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
  it("offers the demo, which it starts on request", async () => {
    const { fake, user } = setup({
      get_sign_in_setup: () => ({ configured: false, settings_file: file }),
      start_demo: () => null,
    });
    const notice = await screen.findByRole("region", { name: "Sign-in setup" });
    expect(notice.textContent).toContain("No Microsoft app is configured for sign-in.");
    await user.click(screen.getByRole("button", { name: "Try the demo" }));
    await waitFor(() => expect(fake.callsOf("start_demo")).toHaveLength(1));
    expect(screen.getByRole("button", { name: /Sign In Personal/ })).toBeTruthy();
  });

  it("opens the registration steps with a Copy for each value, and saves a client ID only of a GUID's shape", async () => {
    const { fake, user } = setup({
      get_sign_in_setup: () => ({ configured: false, settings_file: file }),
      save_client_id: ({ clientId }) => {
        if (clientId !== "6731de76-14a6-49ae-97bc-6eba6914391e") throw "unexpected";
        return file;
      },
    });
    await user.click(await screen.findByRole("button", { name: /Set up sign-in/ }));
    const notice = screen.getByRole("region", { name: "Sign-in setup" });
    expect(notice.textContent).toContain("Mobile and desktop applications");
    expect(notice.textContent).toContain("no client secret");
    for (const value of ["http://localhost", "Files.ReadWrite.All", "User.Read", "offline_access"]) {
      expect(screen.getByRole("button", { name: `Copy ${value}` })).toBeTruthy();
    }
    expect(notice.textContent).toContain(file);

    const field = screen.getByLabelText("Application (client) ID");
    const save = screen.getByRole("button", { name: "Save" });
    expect(save).toHaveProperty("disabled", true);
    await user.type(field, "6731de76-14a6-49ae-97bc");
    expect(screen.getByRole("alert").textContent).toContain("A client ID looks like");
    expect(save).toHaveProperty("disabled", true);
    await user.type(field, "-6eba6914391e");
    expect(screen.queryByRole("alert")).toBeNull();
    await user.click(save);
    await waitFor(() => expect(fake.callsOf("save_client_id")).toHaveLength(1));
    expect(await screen.findByText(/Start Dupewise again to sign in with your app/)).toBeTruthy();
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

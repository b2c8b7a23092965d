import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { ThemeProvider } from "@/lib/theme";
import { installFakeTransport } from "@/test/fakeTransport";
import { AppLayout } from "./AppLayout";
import { App } from "./AppRoot";

describe("AppLayout's status bar", () => {
  it("keeps its first values when the core cannot answer, and reads Global for a failed region", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    installFakeTransport({
      get_app_info: () => {
        throw "boom";
      },
      get_region: () => {
        throw "no geo";
      },
    });
    render(
      <ThemeProvider>
        <AppLayout currentScreen="auth" navigate={() => {}} onLogout={() => {}} isProcessing={false}>
          x
        </AppLayout>
      </ThemeProvider>,
    );
    expect(screen.getByText("REGION: Connecting...")).toBeTruthy();
    await screen.findByText("REGION: Global");
    expect(screen.getByText("SYSTEM STATUS: OPTIMAL")).toBeTruthy();
    expect(screen.getByText("DB VERSION: v2.0.1")).toBeTruthy();
    expect(screen.getByText("Engine: Corv")).toBeTruthy();
  });

  it("shows the core's status, version, engine and region", async () => {
    installFakeTransport({
      get_app_info: () => ({ status: "DEGRADED", version: "v9", engine: "E" }),
      get_region: () => "Demo Land",
    });
    render(
      <ThemeProvider>
        <AppLayout currentScreen="home" navigate={() => {}} onLogout={() => {}} isProcessing>
          x
        </AppLayout>
      </ThemeProvider>,
    );
    await waitFor(() => expect(screen.getByTestId("system-status").textContent).toBe("SYSTEM STATUS: DEGRADED"));
    expect(screen.getByTestId("system-status").className).toContain("text-yellow-");
    expect(screen.getByText("REGION: Demo Land")).toBeTruthy();
    expect(screen.getByText("DB VERSION: v9")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Logout" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("AppRoot", () => {
  function core(stored: Record<string, string>) {
    const entries = new Map(Object.entries(stored));
    return installFakeTransport({
      secret_get: ({ name }) => entries.get(String(name)) ?? null,
      secret_set: ({ name, value }) => (entries.set(String(name), String(value)), null),
      secret_delete: ({ name }) => (entries.delete(String(name)), null),
      get_app_info: () => ({ status: "OPTIMAL", version: "v1", engine: "Corv" }),
      get_region: () => "Demo Land",
      get_drive_info: () => ({
        user: { display_name: "Ada", email: "ada@example.com" },
        total: 10,
        used: 5,
        remaining: 5,
        drive_type: "personal",
      }),
      entries: () => Object.fromEntries(entries),
    });
  }

  it("starts on the dashboard with a stored access token, never showing the sign-in screen", async () => {
    const fake = core({ onedrive_access_token: "A" });
    render(<App />);
    expect(screen.queryByText("Personal Workspace")).toBeNull();
    await screen.findByText("Ada");
    expect(screen.queryByText("Personal Workspace")).toBeNull();
    expect(fake.callsOf("get_drive_info")[0].args).toEqual({ token: "A" });
  });

  it("starts on the sign-in screen without one; signing out removes the sign-in and the sidebar", async () => {
    const fake = core({ onedrive_access_token: "A", onedrive_refresh_token: "R" });
    localStorage.setItem("onedrive_account_type", "business");
    render(<App />);
    await screen.findByText("Ada");
    await userEvent.setup().click(screen.getByRole("button", { name: "Logout" }));
    await screen.findByText("Personal Workspace");
    expect(screen.queryByRole("navigation")).toBeNull();
    await waitFor(() => expect(fake.callsOf("secret_delete")).toHaveLength(2));
    expect(fake.answers.entries({})).toEqual({});
    expect(localStorage.getItem("onedrive_account_type")).toBeNull();
  });
});

import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState, type ComponentProps } from "react";
import { describe, expect, it, vi } from "vitest";
import type { DriveInfo, LastScan } from "@/lib/bridge";
import { ThemeProvider } from "@/lib/theme";
import { deferred, installFakeTransport } from "@/test/fakeTransport";
import { DashboardScreen } from "./DashboardScreen";
import { lastScanLine } from "./lastScan";

const drive = (name = "Ada", over: Partial<DriveInfo> = {}): DriveInfo => ({
  user: { display_name: name, email: `${name.toLowerCase()}@example.com` },
  total: 16_106_127_360,
  used: 5_368_709_120,
  remaining: 10_737_418_240,
  drive_type: "personal",
  drive_id: "D1",
  web_url: null,
  ...over,
});

// The dashboard inside a stand-in for AppRoot: `renew` answers the next token (or null) and, like
// the real session, hands the new token to the screen.
function mount(options: {
  token?: string;
  renewTo?: Array<string | null>;
  extra?: Partial<ComponentProps<typeof DashboardScreen>>;
}) {
  const renewTo = [...(options.renewTo ?? [])];
  const renew = vi.fn();
  const onLogout = vi.fn();
  let setTokenOutside!: (token: string) => void;
  function Harness() {
    const [token, setToken] = useState(options.token ?? "A");
    setTokenOutside = setToken;
    renew.mockImplementation(async () => {
      const next = renewTo.shift() ?? null;
      if (next) setToken(next);
      return next;
    });
    return (
      <ThemeProvider>
        <DashboardScreen
          navigate={() => {}}
          token={token}
          accountType="personal"
          onLogout={onLogout}
          onRenew={renew}
          {...options.extra}
        />
      </ThemeProvider>
    );
  }
  render(<Harness />);
  return { renew, onLogout, setToken: (token: string) => act(() => setTokenOutside(token)) };
}

const byToken = (answers: Record<string, DriveInfo | string>) => (args: Record<string, unknown>) => {
  const answer = answers[String(args.token)];
  if (answer === undefined) throw new Error(`no answer for ${String(args.token)}`);
  if (typeof answer === "string") throw answer;
  return answer;
};

describe("DashboardScreen", () => {
  it("shows the account and the figures", async () => {
    installFakeTransport({ get_drive_info: byToken({ A: drive() }), get_region: () => "Demo Land" });
    mount({});
    expect(screen.getByText("Loading OneDrive Info...")).toBeTruthy();
    await screen.findByText("Ada");
    for (const text of ["ada@example.com", "5 GB", "10 GB", "15 GB", "33%", "Personal Account"]) {
      expect(screen.getAllByText(text).length).toBeGreaterThan(0);
    }
    expect(screen.getByText(/^Demo Land \d\d:\d\d:\d\d/)).toBeTruthy();
  });

  it("shows 0% for a drive with no total, and Local when the region fails", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    installFakeTransport({
      get_drive_info: () => drive("Ada", { total: 0, used: 0, remaining: 0 }),
      get_region: () => {
        throw "Region request failed: timeout";
      },
    });
    mount({});
    await screen.findByText("0%");
    expect(screen.getByText(/^Local \d\d:\d\d:\d\d/)).toBeTruthy();
    expect(error).toHaveBeenCalledWith("Failed to fetch region:", "Region request failed: timeout");
  });

  it("renews an access token Graph refuses and loads again with the new one, without the dialog", async () => {
    const fake = installFakeTransport({
      get_drive_info: byToken({ A: "Unauthorized", B: drive("Bea") }),
      get_region: () => "X",
    });
    const { renew } = mount({ renewTo: ["B"] });
    await screen.findByText("Bea");
    expect(renew).toHaveBeenCalledTimes(1);
    expect(fake.callsOf("get_drive_info").map((call) => call.args.token)).toEqual(["A", "B"]);
    expect(screen.queryByText("Session Expired")).toBeNull();
  });

  it("opens Session Expired when the renewed token is refused too, renewing only once", async () => {
    installFakeTransport({ get_drive_info: byToken({ A: "Unauthorized", B: "Unauthorized" }), get_region: () => "X" });
    const { renew, onLogout } = mount({ renewTo: ["B", "C"] });
    await screen.findByText("Session Expired");
    expect(renew).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Failed to load")).toBeTruthy();
    act(() => screen.getByRole("button", { name: /Logout & Re-authenticate/ }).click());
    expect(onLogout).toHaveBeenCalledTimes(1);
  });

  it.each(["Unauthorized", "Drive request failed: 401", "token expired"])(
    "opens Session Expired over the error when there is nothing to renew with (%s)",
    async (failure) => {
      installFakeTransport({ get_drive_info: byToken({ A: failure }), get_region: () => "X" });
      const { renew } = mount({ renewTo: [null] });
      await screen.findByText("Session Expired");
      expect(renew).toHaveBeenCalledTimes(1);
      expect(screen.getByText(failure)).toBeTruthy();
    },
  );

  it("shows any other failure as Failed to load with its text, without renewing or the dialog", async () => {
    installFakeTransport({
      get_drive_info: byToken({ A: "User request failed: error sending request: timeout" }),
      get_region: () => "X",
    });
    const { renew } = mount({ renewTo: ["B"] });
    await screen.findByText("Failed to load");
    expect(screen.getByText("User request failed: error sending request: timeout")).toBeTruthy();
    expect(screen.queryByText("Session Expired")).toBeNull();
    expect(renew).not.toHaveBeenCalled();
  });

  it.each([
    { name: "the placeholder e-mail address", user: { display_name: "Ada", email: "unknown@dupewise.invalid" } },
    { name: "the display name Unknown", user: { display_name: "Unknown", email: "x@example.com" } },
  ])("shows the data with Session Expired over it for $name", async ({ user }) => {
    installFakeTransport({ get_drive_info: () => drive("Ada", { user }), get_region: () => "X" });
    mount({});
    await screen.findByText("Session Expired");
    expect(screen.getByText("Account Details")).toBeTruthy();
  });

  it("applies only the latest load: an older token's late answer changes nothing", async () => {
    const late = deferred<DriveInfo>();
    installFakeTransport({
      get_drive_info: ({ token }) => (token === "A" ? late.promise : drive("Bea")),
      get_region: () => "X",
    });
    const { setToken } = mount({});
    setToken("B");
    await screen.findByText("Bea");
    await act(async () => late.reject("Unauthorized"));
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(screen.getByText("Bea")).toBeTruthy();
    expect(screen.queryByText("Failed to load")).toBeNull();
    expect(screen.queryByText("Session Expired")).toBeNull();
  });

  it("shows the loading view again when the token changes, then the new figures", async () => {
    const second = deferred<DriveInfo>();
    installFakeTransport({
      get_drive_info: ({ token }) => (token === "A" ? drive("Ada") : second.promise),
      get_region: () => "X",
    });
    const { setToken } = mount({});
    await screen.findByText("Ada");
    setToken("B");
    expect(screen.getByText("Loading OneDrive Info...")).toBeTruthy();
    await act(async () => second.resolve(drive("Bea")));
    await waitFor(() => expect(screen.getByText("Bea")).toBeTruthy());
  });

  const LAST: LastScan = { scanned_at: "2026-12-16T04:05:06Z", scan_mode: "deep", duplicate_groups: 3 };

  it("asks for the last scan once each time the drive has loaded, with the token it loaded with", async () => {
    const second = deferred<DriveInfo>();
    installFakeTransport({
      get_drive_info: ({ token }) => (token === "A" ? drive("Ada") : second.promise),
      get_region: () => "X",
    });
    const onDriveLoaded = vi.fn();
    const { setToken } = mount({ extra: { onDriveLoaded } });
    await screen.findByText("Ada");
    expect(onDriveLoaded.mock.calls).toEqual([["A"]]);
    setToken("B");
    expect(onDriveLoaded).toHaveBeenCalledTimes(1);
    await act(async () => second.resolve(drive("Bea")));
    await screen.findByText("Bea");
    expect(onDriveLoaded.mock.calls).toEqual([["A"], ["B"]]);
  });

  it("shows the last scan's line, whose Show Results opens it", async () => {
    installFakeTransport({ get_drive_info: () => drive(), get_region: () => "X" });
    const onShowResults = vi.fn();
    mount({ extra: { lastScan: LAST, onShowResults } });
    const line = await screen.findByTestId("last-scan");
    expect(line.textContent).toBe(`${lastScanLine(LAST)}Show Results`);
    await userEvent.setup().click(screen.getByRole("button", { name: "Show Results" }));
    expect(onShowResults).toHaveBeenCalledTimes(1);
  });

  it.each([
    { case: "no last scan", extra: { lastScan: null }, line: false, disabled: null },
    { case: "no last scan given", extra: {}, line: false, disabled: null },
    { case: "work running", extra: { lastScan: LAST, showResultsDisabled: true }, line: true, disabled: true },
    { case: "nothing running", extra: { lastScan: LAST, showResultsDisabled: false }, line: true, disabled: false },
  ])("with $case: a line $line, Show Results disabled $disabled", async ({ extra, line, disabled }) => {
    installFakeTransport({ get_drive_info: () => drive(), get_region: () => "X" });
    mount({ extra });
    await screen.findByText("Ada");
    expect(screen.queryByTestId("last-scan") !== null).toBe(line);
    const button = screen.queryByRole("button", { name: "Show Results" }) as HTMLButtonElement | null;
    expect(button && button.disabled).toBe(disabled);
  });
});

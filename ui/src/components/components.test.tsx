import { render, renderHook, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { useTheme } from "@/lib/theme";
import { DialogFrame } from "./DialogFrame";
import { Sidebar } from "./Sidebar";
import { statusColour } from "./status";

describe("DialogFrame", () => {
  it("draws nothing while closed", () => {
    const { container } = render(
      <DialogFrame isOpen={false} onClose={() => {}} title="T">
        body
      </DialogFrame>,
    );
    expect(container.innerHTML).toBe("");
  });

  it("closes only through its X: not the backdrop, not Escape", async () => {
    const onClose = vi.fn();
    const user = userEvent.setup();
    render(
      <DialogFrame isOpen onClose={onClose} title="Software User Guide">
        body
      </DialogFrame>,
    );
    const dialog = screen.getByRole("dialog", { name: "Software User Guide" });
    await user.click(dialog.parentElement!);
    await user.keyboard("{Escape}");
    expect(onClose).not.toHaveBeenCalled();
    await user.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("Sidebar", () => {
  it.each([
    { isProcessing: false, title: "Logout", disabled: false },
    { isProcessing: true, title: "Process in progress...", disabled: true },
  ])("the sign-out button while processing=$isProcessing", async ({ isProcessing, title, disabled }) => {
    const onLogout = vi.fn();
    render(<Sidebar currentScreen="home" navigate={() => {}} onLogout={onLogout} isProcessing={isProcessing} />);
    const button = screen.getByRole("button", { name: "Logout" }) as HTMLButtonElement;
    expect(button.title).toBe(title);
    expect(button.disabled).toBe(disabled);
    await userEvent.setup().click(button);
    expect(onLogout).toHaveBeenCalledTimes(disabled ? 0 : 1);
  });

  it("marks the current screen and navigates", async () => {
    const navigate = vi.fn();
    render(<Sidebar currentScreen="scan" navigate={navigate} onLogout={() => {}} isProcessing={false} />);
    expect(screen.getByRole("button", { name: "Folders" }).getAttribute("aria-current")).toBe("page");
    expect(screen.getByRole("button", { name: "Home" }).getAttribute("aria-current")).toBeNull();
    await userEvent.setup().click(screen.getByRole("button", { name: "Results" }));
    expect(navigate).toHaveBeenCalledWith("results");
  });
});

describe("theme", () => {
  it("fails outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useTheme())).toThrow("useTheme must be used within a ThemeProvider");
  });
});

describe("status bar", () => {
  it.each([
    ["OPTIMAL", "green"],
    ["DEGRADED", "yellow"],
    ["FAILED", "red"],
    ["optimal", "red"],
  ])("%s is shown in %s", (status, colour) => {
    expect(statusColour(status)).toContain(`text-${colour}-`);
  });
});

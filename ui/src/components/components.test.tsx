import { render, renderHook, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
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

  it("closes through its X and Escape, not the backdrop", async () => {
    const onClose = vi.fn();
    const user = userEvent.setup();
    render(
      <DialogFrame isOpen onClose={onClose} title="Software User Guide">
        body
      </DialogFrame>,
    );
    const dialog = screen.getByRole("dialog", { name: "Software User Guide" });
    await user.click(dialog.parentElement!);
    expect(onClose).not.toHaveBeenCalled();
    await user.keyboard("{Escape}");
    expect(onClose).toHaveBeenCalledTimes(1);
    await user.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("takes focus to its body's first control, keeps Tab inside and gives focus back on close", async () => {
    const user = userEvent.setup();
    function Host() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button" onClick={() => setOpen(true)}>
            Open
          </button>
          <button type="button">Behind</button>
          <DialogFrame isOpen={open} onClose={() => setOpen(false)} title="Pick">
            <button type="button">One</button>
            <button type="button">Two</button>
          </DialogFrame>
        </>
      );
    }
    render(<Host />);
    await user.click(screen.getByRole("button", { name: "Open" }));
    expect(document.activeElement?.textContent).toBe("One");
    const seen: string[] = [];
    for (let i = 0; i < 4; i++) {
      await user.tab();
      seen.push(document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent ?? "");
    }
    expect(seen).toEqual(["Two", "Close", "One", "Two"]);
    await user.tab({ shift: true });
    expect(document.activeElement?.textContent).toBe("One");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement?.textContent).toBe("Open");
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
    await userEvent.setup().click(screen.getByRole("button", { name: "History" }));
    expect(navigate.mock.calls).toEqual([["results"], ["history"]]);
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

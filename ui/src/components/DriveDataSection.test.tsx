import { render, screen } from "@testing-library/react";
import userEvent, { type UserEvent } from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { deferred } from "@/test/fakeTransport";
import { UserGuideDialog } from "./UserGuideDialog";

const FORGET = "Forget this drive's data";

// The guide as the page opens it while signed in, on its first tab.
function openGuide(onForget: () => Promise<void>, disabled = false) {
  const onClose = vi.fn();
  render(<UserGuideDialog isOpen onClose={onClose} driveData={{ onForget, disabled }} />);
  return { onClose, user: userEvent.setup() };
}

const question = () => screen.queryByRole("dialog", { name: FORGET });

describe("the drive's data in the user guide", () => {
  it("is not offered while signed out", () => {
    render(<UserGuideDialog isOpen onClose={() => {}} />);
    expect(screen.getByText("Welcome to Dupewise")).toBeTruthy();
    expect(screen.queryByRole("button", { name: FORGET })).toBeNull();
  });

  it("forgets only after the question, focused on Cancel, and says it is done", async () => {
    const onForget = vi.fn(() => Promise.resolve());
    const { user } = openGuide(onForget);
    expect(screen.getByRole("region", { name: "Settings: this drive's data" })).toBeTruthy();
    await user.click(screen.getByRole("button", { name: FORGET }));
    expect(question()).toBeTruthy();
    expect(document.activeElement?.textContent).toBe("Cancel");
    expect(onForget).not.toHaveBeenCalled();
    await user.click(screen.getByRole("button", { name: "Forget" }));
    expect(onForget).toHaveBeenCalledTimes(1);
    expect(question()).toBeNull();
    await screen.findByText("This drive's index and last scan were deleted.");
  });

  it.each([
    { way: "Cancel", leave: (user: UserEvent) => user.click(screen.getByRole("button", { name: "Cancel" })) },
    { way: "Escape", leave: (user: UserEvent) => user.keyboard("{Escape}") },
  ])("forgets nothing when the question is left with $way, and the guide stays open", async ({ leave }) => {
    const onForget = vi.fn(() => Promise.resolve());
    const { user, onClose } = openGuide(onForget);
    await user.click(screen.getByRole("button", { name: FORGET }));
    await leave(user);
    expect(question()).toBeNull();
    expect(onForget).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog", { name: "Software User Guide" })).toBeTruthy();
  });

  it("is disabled while forgetting, and tells a failure", async () => {
    const answer = deferred<void>();
    const { user } = openGuide(() => answer.promise);
    const button = screen.getByRole("button", { name: FORGET }) as HTMLButtonElement;
    await user.click(button);
    await user.click(screen.getByRole("button", { name: "Forget" }));
    expect(button.disabled).toBe(true);
    answer.reject(new Error("cannot delete drives/D1.sqlite: Permission denied"));
    await screen.findByText("Failed to forget this drive's data: cannot delete drives/D1.sqlite: Permission denied");
    expect(button.disabled).toBe(false);
  });

  it("cannot be used while work runs", () => {
    openGuide(() => Promise.resolve(), true);
    expect((screen.getByRole("button", { name: FORGET }) as HTMLButtonElement).disabled).toBe(true);
  });
});

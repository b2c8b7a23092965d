import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { ContentCheckLine, GroupProof } from "./ContentCheckViews";
import type { ContentCheckRun } from "./useContentCheck";

const MB = 1024 ** 2;
const run = (over: Partial<ContentCheckRun> = {}): ContentCheckRun => ({
  groupId: null,
  progress: null,
  startedAt: 0,
  progressAt: 0,
  cancelling: false,
  ...over,
});

describe("ContentCheckLine", () => {
  it.each([
    { name: "before any progress", over: {}, text: "Checking content..." },
    {
      name: "with progress and the time left at its pace",
      over: {
        progress: { files_done: 3, files_total: 12, bytes_done: 10 * MB, bytes_total: 40 * MB },
        progressAt: 5000,
      },
      text: "Checking content: 10 MB of 40 MB (3 of 12 files) · about 15 s left",
    },
  ])("reads $name", ({ over, text }) => {
    render(<ContentCheckLine run={run(over)} onCancel={() => {}} />);
    expect(screen.getByTestId("content-check-line").textContent).toContain(text);
  });

  it("cancels once, then reads Cancelling... until the check ends", async () => {
    const onCancel = vi.fn();
    const { rerender } = render(<ContentCheckLine run={run()} onCancel={onCancel} />);
    await userEvent.setup().click(screen.getByRole("button", { name: "Cancel" }));
    expect(onCancel).toHaveBeenCalledTimes(1);
    rerender(<ContentCheckLine run={run({ cancelling: true })} onCancel={onCancel} />);
    expect((screen.getByRole("button", { name: "Cancelling..." }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("GroupProof", () => {
  it.each([
    {
      name: "proven",
      props: { proven: true, checking: false, disabled: false },
      shows: "Content checked",
      button: null,
    },
    {
      name: "not proven",
      props: { proven: false, checking: false, disabled: false },
      shows: null,
      button: "Check Content",
    },
    {
      name: "its own check runs",
      props: { proven: false, checking: true, disabled: false },
      shows: null,
      button: "Checking...",
    },
    {
      name: "other work runs",
      props: { proven: false, checking: false, disabled: true },
      shows: null,
      button: "Check Content",
    },
  ])("$name", ({ props, shows, button }) => {
    const onCheck = vi.fn();
    render(<GroupProof {...props} onCheck={onCheck} />);
    if (shows) expect(screen.getByTestId("content-checked").textContent).toBe(shows);
    else expect(screen.queryByTestId("content-checked")).toBeNull();
    const found = screen.queryByRole("button");
    expect(found?.textContent ?? null).toBe(button);
    if (found) expect((found as HTMLButtonElement).disabled).toBe(props.checking || props.disabled);
  });

  it("is reached by Tab and pressed with Enter or Space", async () => {
    const onCheck = vi.fn();
    render(<GroupProof proven={false} checking={false} disabled={false} onCheck={onCheck} />);
    const user = userEvent.setup();
    await user.tab();
    expect(document.activeElement?.textContent).toBe("Check Content");
    await user.keyboard("{Enter}");
    await user.keyboard(" ");
    expect(onCheck).toHaveBeenCalledTimes(2);
  });
});

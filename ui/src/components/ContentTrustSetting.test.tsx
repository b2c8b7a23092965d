import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { TRUST_LABEL, type ContentTrustProps } from "./ContentTrustSetting";
import { UserGuideDialog } from "./UserGuideDialog";

const trust = (over: Partial<ContentTrustProps> = {}): ContentTrustProps => ({
  trustQuickXor: false,
  saving: false,
  failure: null,
  onChange: vi.fn(),
  disabled: false,
  ...over,
});

const toggle = () => screen.getByRole("switch", { name: TRUST_LABEL }) as HTMLButtonElement;

describe("the content setting in the user guide", () => {
  it("is a switch, off by default, that says what trusting quickXorHash risks", async () => {
    const props = trust();
    render(<UserGuideDialog isOpen onClose={() => {}} contentTrust={props} />);
    expect(toggle().getAttribute("aria-checked")).toBe("false");
    expect(toggle().getAttribute("aria-describedby")).toBe("content-trust-risk");
    expect(document.getElementById("content-trust-risk")?.textContent).toMatch(
      /two different files can share that hash \(a picture and the same picture flipped upside down do\)/,
    );
    await userEvent.setup().click(toggle());
    expect(props.onChange).toHaveBeenCalledWith(true);
  });

  it.each([
    { name: "turns off when on", over: { trustQuickXor: true }, disabled: false, sends: false },
    { name: "waits for the core's answer", over: { trustQuickXor: null }, disabled: true, sends: null },
    { name: "waits while it is saved", over: { saving: true }, disabled: true, sends: null },
    { name: "waits while a removal or a check runs", over: { disabled: true }, disabled: true, sends: null },
  ])("$name", async ({ over, disabled, sends }) => {
    const props = trust(over);
    render(<UserGuideDialog isOpen onClose={() => {}} contentTrust={props} />);
    expect(toggle().disabled).toBe(disabled);
    await userEvent.setup().click(toggle());
    if (sends === null) expect(props.onChange).not.toHaveBeenCalled();
    else expect(props.onChange).toHaveBeenCalledWith(sends);
  });

  it("tells a failure of the core", () => {
    render(
      <UserGuideDialog isOpen onClose={() => {}} contentTrust={trust({ failure: "settings file is read-only" })} />,
    );
    expect(screen.getByRole("alert").textContent).toBe("Content setting failed: settings file is read-only");
  });

  it("is not offered while signed out", () => {
    render(<UserGuideDialog isOpen onClose={() => {}} />);
    expect(screen.queryByRole("switch")).toBeNull();
  });

  it("the Cleaning tab says what the check costs and what trusting the hash risks", async () => {
    render(<UserGuideDialog isOpen onClose={() => {}} />);
    await userEvent.setup().click(screen.getByRole("tab", { name: "Cleaning" }));
    const text = screen.getByRole("tabpanel").textContent ?? "";
    expect(text).toContain("each file to remove and each kept copy once, however many copies it stands for");
    expect(text).toContain("This takes time and uses as much traffic as the files are large");
    expect(text).toContain("a picture and the same picture flipped upside down do");
  });
});

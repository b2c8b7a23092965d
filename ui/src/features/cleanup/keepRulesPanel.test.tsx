import { act, render, renderHook, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import type { DuplicateGroup } from "@/lib/bridge";
import { DEFAULT_KEEP_RULES, type KeepRules } from "./keepRules";
import { KeepRulesButton } from "./KeepRulesDialog";
import { file } from "./testData";
import { KEEP_RULES_KEY, loadKeepRules, useKeepRules } from "./useKeepRules";

const R = "/drive/root:";
// Two groups of a 1,000-byte picture: one in Holiday and Family, one in Family and Archive.
const groups: DuplicateGroup[] = [
  {
    group_id: "g1",
    match_type: "hash",
    files: [
      file("h1", 1000, { path: `${R}/Holiday%202023/p.jpg`, name: "p.jpg" }),
      file("f1", 1000, { path: `${R}/Family/p.jpg`, name: "p.jpg" }),
    ],
  },
  {
    group_id: "g2",
    match_type: "hash",
    files: [
      file("f2", 1000, { path: `${R}/Family/q.jpg`, name: "q.jpg" }),
      file("a2", 1000, { path: `${R}/Archive/q.jpg`, name: "q.jpg" }),
    ],
  },
];

function open(rules: KeepRules = DEFAULT_KEEP_RULES) {
  const onApply = vi.fn();
  render(<KeepRulesButton rules={rules} groups={groups} overrides={new Map()} onApply={onApply} />);
  return { onApply, user: userEvent.setup() };
}

const preview = () => screen.getByTestId("keep-preview").textContent;
const ruleNames = () =>
  screen.getAllByTestId("keep-rule").map((rule) => rule.querySelector(".font-medium")!.textContent);

describe("the keep rules panel", () => {
  it("edits the rules, shows what they would keep, and applies them", async () => {
    const { onApply, user } = open();
    await user.click(screen.getByRole("button", { name: "Keep rules" }));
    const dialog = screen.getByRole("dialog", { name: "Keep rules" });
    expect(ruleNames()).toEqual(["First found"]);
    expect(preview()).toBe("Keeps 2 files, removes 2, frees 1.95 KB");

    await user.click(within(dialog).getByRole("button", { name: "Add Keep files in these folders" }));
    await user.click(within(dialog).getByRole("button", { name: "Move Keep files in these folders up" }));
    expect(ruleNames()).toEqual(["Keep files in these folders", "First found"]);
    await user.type(
      within(dialog).getByRole("combobox", { name: "Add a folder to Keep files in these folders" }),
      `${R}/Family/{Enter}`,
    );
    expect(within(dialog).getByRole("list", { name: "Keep files in these folders" }).textContent).toContain(
      `${R}/Family`,
    );

    // A reference folder: g2 keeps its Archive copy; nothing in Archive is ticked.
    await user.type(
      within(dialog).getByRole("combobox", { name: "Add a folder to Never remove from these folders" }),
      `${R}/Archive`,
    );
    await user.click(
      within(within(dialog).getByRole("region", { name: "Never remove from these folders" })).getByRole("button", {
        name: "Add",
      }),
    );
    expect(preview()).toBe("Keeps 2 files, removes 2, frees 1.95 KB");

    await user.click(within(dialog).getByRole("button", { name: "Apply" }));
    expect(onApply).toHaveBeenCalledWith({
      order: ["folders", "first"],
      folders: [`${R}/Family`],
      reference: [`${R}/Archive`],
    });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("counts what the rules would remove before they are applied", async () => {
    const { user } = open({ order: ["first"], folders: [], reference: [`${R}/Holiday 2023`, `${R}/Family`] });
    await user.click(screen.getByRole("button", { name: "Keep rules" }));
    // g1 is wholly in reference folders, g2 keeps f2: only a2 goes.
    expect(preview()).toBe("Keeps 3 files, removes 1, frees 1000 B");
    await user.click(screen.getByRole("button", { name: `Remove ${R}/Family` }));
    expect(preview()).toBe("Keeps 2 files, removes 2, frees 1.95 KB");
  });

  it("Reset to first found, and Cancel leaves the rules as they were", async () => {
    const { onApply, user } = open({ order: ["newest", "original"], folders: [], reference: [] });
    await user.click(screen.getByRole("button", { name: "Keep rules" }));
    expect(ruleNames()).toEqual(["Newest", "Original name"]);
    await user.click(screen.getByRole("button", { name: "Reset to first found" }));
    expect(ruleNames()).toEqual(["First found"]);
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onApply).not.toHaveBeenCalled();
    await user.click(screen.getByRole("button", { name: "Keep rules" }));
    expect(ruleNames()).toEqual(["Newest", "Original name"]);
  });
});

describe("useKeepRules", () => {
  it("reads the saved rules at start and saves every change", () => {
    localStorage.setItem(KEEP_RULES_KEY, JSON.stringify({ order: ["oldest"], folders: [], reference: [] }));
    const { result } = renderHook(() => useKeepRules(localStorage));
    expect(result.current.rules.order).toEqual(["oldest"]);
    act(() => result.current.preferFolders([`${R}/Family`]));
    expect(loadKeepRules(localStorage)).toEqual({
      order: ["folders", "oldest"],
      folders: [`${R}/Family`],
      reference: [],
    });
    localStorage.removeItem(KEEP_RULES_KEY);
  });

  it.each([
    ["nothing saved", null],
    ["text that is not JSON", "{order"],
  ])("starts with First found when %s", (_label, saved) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    if (saved !== null) localStorage.setItem(KEEP_RULES_KEY, saved);
    expect(loadKeepRules(localStorage)).toEqual(DEFAULT_KEEP_RULES);
    localStorage.removeItem(KEEP_RULES_KEY);
    warn.mockRestore();
  });
});

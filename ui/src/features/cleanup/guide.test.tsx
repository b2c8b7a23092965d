import { fireEvent, render, screen } from "@testing-library/react";
import { expect, it } from "vitest";
import { UserGuideDialog } from "@/components/UserGuideDialog";

it("the user guide's Cleaning tab says which removal button does what", () => {
  render(<UserGuideDialog isOpen onClose={() => {}} />);
  fireEvent.click(screen.getByRole("tab", { name: "Cleaning" }));
  const text = screen.getByRole("tabpanel").textContent ?? "";
  expect(text).toContain('"Move to Bin" moves the ticked files into your OneDrive recycle bin');
  expect(text).toContain('"Delete Permanent" deletes them for good after you confirm; they cannot be restored.');
});

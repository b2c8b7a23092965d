// What the keyboard can reach inside an element, and where a Tab press moves to.

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "iframe",
  "[tabindex]",
].join(",");

// The elements Tab reaches inside `box`, in document order: enabled controls and anything with a
// tab index of 0 or more, leaving out what is hidden.
export function focusableIn(box: Element): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (element) =>
      element.tabIndex >= 0 && !element.closest("[hidden],[inert]") && element.getAttribute("aria-hidden") !== "true",
  );
}

// The index Tab (or Shift+Tab) moves to from `current` among `count` elements, wrapping at both
// ends; from outside the list (-1) Tab goes to the first and Shift+Tab to the last.
export function cycledIndex(current: number, count: number, backwards: boolean): number {
  if (count === 0) return -1;
  if (current < 0) return backwards ? count - 1 : 0;
  return backwards ? (current - 1 + count) % count : (current + 1) % count;
}

// The index an arrow key (or Home/End) moves to among `count` items laid out in rows of `columns`;
// null for other keys. Moves stop at the ends rather than wrap.
export function arrowIndex(key: string, current: number, count: number, columns = 1): number | null {
  if (count === 0) return null;
  const last = count - 1;
  const at = Math.min(Math.max(current, 0), last);
  switch (key) {
    case "ArrowRight":
      return columns > 1 ? Math.min(at + 1, last) : null;
    case "ArrowLeft":
      return columns > 1 ? Math.max(at - 1, 0) : null;
    case "ArrowDown":
      return Math.min(at + columns, last);
    case "ArrowUp":
      return Math.max(at - columns, 0);
    case "Home":
      return 0;
    case "End":
      return last;
    default:
      return null;
  }
}

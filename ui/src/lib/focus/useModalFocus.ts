import { useEffect, useRef, type RefObject } from "react";
import { cycledIndex, focusableIn } from "./focusable";

// The open dialogs, the newest last: only the newest one takes Tab and Escape.
const openDialogs: object[] = [];

// The page's own root: made inert while any dialog is open, so neither a click nor a key reaches
// the title bar, the sidebar or the screen behind it.
function setPageInert(inert: boolean) {
  const root = document.getElementById("root");
  if (root) root.inert = inert;
}

// Keeps the keyboard inside a dialog while it is open: focus moves into it (to the element marked
// `data-autofocus`, else its first control), Tab and Shift+Tab cycle through its controls, Escape
// calls `onEscape` (when given), and on close focus goes back to the element that had it before.
export function useModalFocus(box: RefObject<HTMLElement | null>, onEscape?: () => void) {
  const escape = useRef(onEscape);
  useEffect(() => {
    escape.current = onEscape;
  }, [onEscape]);

  useEffect(() => {
    const element = box.current;
    if (!element) return;
    const me = {};
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    openDialogs.push(me);
    setPageInert(true);

    const body = element.querySelector("[data-dialog-body]");
    const first =
      element.querySelector<HTMLElement>("[data-autofocus]") ??
      (body && focusableIn(body)[0]) ??
      focusableIn(element)[0] ??
      element;
    first.focus();

    const onKeyDown = (event: KeyboardEvent) => {
      if (openDialogs[openDialogs.length - 1] !== me) return;
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        escape.current?.();
      } else if (event.key === "Tab") {
        const controls = focusableIn(element);
        event.preventDefault();
        const next = cycledIndex(
          controls.indexOf(document.activeElement as HTMLElement),
          controls.length,
          event.shiftKey,
        );
        (controls[next] ?? element).focus();
      }
    };
    // Focus that lands outside the newest dialog (a click on its backdrop, a script) comes back.
    const onFocusIn = (event: FocusEvent) => {
      if (openDialogs[openDialogs.length - 1] !== me) return;
      if (event.target instanceof Node && !element.contains(event.target)) {
        (focusableIn(element)[0] ?? element).focus();
      }
    };
    document.addEventListener("keydown", onKeyDown, true);
    document.addEventListener("focusin", onFocusIn);
    return () => {
      document.removeEventListener("keydown", onKeyDown, true);
      document.removeEventListener("focusin", onFocusIn);
      const index = openDialogs.indexOf(me);
      if (index >= 0) openDialogs.splice(index, 1);
      if (openDialogs.length === 0) setPageInert(false);
      if (opener?.isConnected) opener.focus();
    };
  }, [box]);
}

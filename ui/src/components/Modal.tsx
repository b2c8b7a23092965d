import { useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useModalFocus } from "@/lib/focus";

export interface ModalProps {
  // The dialog's accessible name (its title).
  label: string;
  role?: "dialog" | "alertdialog";
  // Escape: "Cancel" or close. Without it Escape does nothing (a dialog with no way out).
  onEscape?: () => void;
  // The backdrop covering the window, and the box centred on it.
  backdropClassName: string;
  className: string;
  children: ReactNode;
}

// The one layer every dialog is drawn in: rendered at the end of the document, outside the page's
// root, so that no transform of a screen can trap it and it covers the whole window. A click on the
// backdrop does nothing; the keyboard stays inside (see `useModalFocus`). Draw it only while open.
export function Modal({ label, role = "dialog", onEscape, backdropClassName, className, children }: ModalProps) {
  const box = useRef<HTMLDivElement>(null);
  useModalFocus(box, onEscape);
  return createPortal(
    <div className={`fixed inset-0 flex items-center justify-center ${backdropClassName}`} data-no-drag>
      <div
        ref={box}
        role={role}
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
        className={`outline-none ${className}`}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}

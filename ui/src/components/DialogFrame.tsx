import { X } from "lucide-react";
import type { ReactNode } from "react";
import { Modal } from "./Modal";

interface DialogFrameProps {
  isOpen: boolean;
  onClose: () => void;
  title: string;
  icon?: ReactNode;
  // The box's widest, as a Tailwind class; 448 px unless a dialog needs more.
  maxWidth?: string;
  children: ReactNode;
}

// The modal frame every titled dialog shares: a lightly dimmed backdrop over the whole window that
// takes no clicks of its own, a centred box at most 448 px wide (or `maxWidth`), and a 56 px header
// with the icon, the title and a close X. Escape closes it like the X; focus starts on the first
// control of its body (or the one marked `data-autofocus`).
export function DialogFrame({ isOpen, onClose, title, icon, maxWidth = "max-w-[448px]", children }: DialogFrameProps) {
  if (!isOpen) return null;
  return (
    <Modal
      label={title}
      onEscape={onClose}
      backdropClassName="z-50 bg-black/20 p-4"
      className={`dw-dialog-in flex max-h-full w-full ${maxWidth} flex-col overflow-hidden rounded-xl border border-slate-200 bg-white text-slate-800 shadow-2xl dark:border-slate-700 dark:bg-slate-900 dark:text-slate-100`}
    >
      <header
        className="flex h-14 shrink-0 items-center gap-2 border-b border-slate-200 px-4 dark:border-slate-700"
        data-no-drag
      >
        {icon && <span className="text-[#004a87] dark:text-sky-400">{icon}</span>}
        <h2 className="flex-1 text-base font-semibold">{title}</h2>
        <button
          type="button"
          aria-label="Close"
          title="Close"
          onClick={onClose}
          className="flex h-8 w-8 items-center justify-center rounded-md text-slate-500 hover:bg-slate-100 hover:text-slate-800 dark:text-slate-400 dark:hover:bg-slate-800 dark:hover:text-slate-100"
        >
          <X size={18} />
        </button>
      </header>
      <div className="min-h-0 flex-1" data-dialog-body>
        {children}
      </div>
    </Modal>
  );
}

import { LogOut } from "lucide-react";
import { Modal } from "./Modal";

interface ExitDialogProps {
  isOpen: boolean;
  onStay: () => void;
  onExit: () => void;
}

export function ExitDialog({ isOpen, onStay, onExit }: ExitDialogProps) {
  if (!isOpen) return null;
  return (
    <Modal
      label="Close Application?"
      onEscape={onStay}
      backdropClassName="z-50 bg-black/50 backdrop-blur-sm"
      className="dw-dialog-in w-[340px] rounded-xl bg-white p-6 text-slate-800 shadow-2xl dark:bg-slate-900 dark:text-slate-100"
    >
      <div className="mb-3 flex h-10 w-10 items-center justify-center rounded-full bg-red-50 text-[#E81123] dark:bg-red-950/60">
        <LogOut size={20} />
      </div>
      <h2 className="mb-1 text-lg font-semibold">Close Application?</h2>
      <p className="mb-5 text-sm text-slate-600 dark:text-slate-300">Are you sure you want to exit Dupewise?</p>
      <div className="flex justify-end gap-2">
        <button
          type="button"
          data-autofocus
          className="rounded-md border border-slate-300 px-4 py-1.5 text-sm hover:bg-slate-100 dark:border-slate-600 dark:hover:bg-slate-800"
          onClick={onStay}
        >
          No, Stay
        </button>
        <button
          type="button"
          className="rounded-md bg-[#E81123] px-4 py-1.5 text-sm font-medium text-white hover:bg-[#c50f1f]"
          onClick={onExit}
        >
          Yes, Exit
        </button>
      </div>
    </Modal>
  );
}

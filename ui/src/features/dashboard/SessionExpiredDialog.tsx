import { AlertTriangle, LogOut } from "lucide-react";
import { Modal } from "@/components/Modal";

// Over everything, every other dialog included, with no way out but signing out: Escape does
// nothing and focus stays on its one button.
export function SessionExpiredDialog({ isOpen, onLogout }: { isOpen: boolean; onLogout: () => void }) {
  if (!isOpen) return null;
  return (
    <Modal
      label="Session Expired"
      role="alertdialog"
      backdropClassName="z-[100] bg-slate-950/70 backdrop-blur-md"
      className="dw-dialog-in w-[400px] rounded-xl bg-white p-6 text-center text-slate-800 shadow-2xl dark:bg-slate-900 dark:text-slate-100"
    >
      <div className="mx-auto mb-4 flex h-14 w-14 items-center justify-center rounded-full bg-amber-100 text-amber-600 dark:bg-amber-950 dark:text-amber-400">
        <AlertTriangle size={28} />
      </div>
      <h2 className="mb-2 text-lg font-semibold">Session Expired</h2>
      <p className="mb-6 text-sm text-slate-600 dark:text-slate-300">
        Your Microsoft account session has expired. Please re-authenticate to continue.
      </p>
      <button
        type="button"
        onClick={onLogout}
        className="inline-flex w-full items-center justify-center gap-2 rounded-lg bg-[#004a87] px-4 py-2.5 text-sm font-medium text-white hover:bg-[#005a9e]"
      >
        <LogOut size={16} />
        Logout &amp; Re-authenticate
      </button>
    </Modal>
  );
}

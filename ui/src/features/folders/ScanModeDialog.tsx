import { Info, Rocket, Search } from "lucide-react";
import type { ReactNode } from "react";
import { DialogFrame } from "@/components/DialogFrame";

export type ScanMode = "quick" | "deep";

interface ScanModeDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onStartScan: (mode: ScanMode) => void;
}

function ModeButton({
  icon,
  title,
  word,
  onClick,
}: {
  icon: ReactNode;
  title: string;
  word: string;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="flex flex-1 flex-col items-center gap-2 rounded-xl border-2 border-slate-200 bg-slate-50 px-4 py-6 text-slate-700 transition-colors hover:border-[#004a87] hover:bg-sky-50 hover:text-[#004a87] dark:border-slate-700 dark:bg-slate-800/60 dark:text-slate-200 dark:hover:border-sky-500 dark:hover:bg-slate-800 dark:hover:text-sky-300"
    >
      <span className="text-[#004a87] dark:text-sky-400">{icon}</span>
      <span className="text-base font-semibold">{title}</span>
      <span className="text-[11px] tracking-widest text-slate-500 uppercase dark:text-slate-400">{word}</span>
    </button>
  );
}

export function ScanModeDialog({ isOpen, onClose, onStartScan }: ScanModeDialogProps) {
  return (
    <DialogFrame isOpen={isOpen} onClose={onClose} title="Select Scan Mode" icon={<Search size={18} />}>
      <div className="space-y-4 p-5">
        <div className="flex flex-col gap-3 md:flex-row">
          <ModeButton
            icon={<Rocket size={28} />}
            title="Quick Scan"
            word="Fastest"
            onClick={() => onStartScan("quick")}
          />
          <ModeButton
            icon={<Search size={28} />}
            title="Deep Scan"
            word="Thorough"
            onClick={() => onStartScan("deep")}
          />
        </div>
        <p className="flex items-start gap-2 text-xs text-slate-500 dark:text-slate-400">
          <Info size={14} className="mt-0.5 shrink-0" />
          Deep Scan matches files by the content hash OneDrive reports; no file content is downloaded.
        </p>
      </div>
    </DialogFrame>
  );
}

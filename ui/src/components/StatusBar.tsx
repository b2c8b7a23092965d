import { Activity } from "lucide-react";
import { usePulse } from "@/lib/motion";
import { statusColour, type StatusInfo } from "./status";

export function StatusBar({ info }: { info: StatusInfo }) {
  const pulse = usePulse();
  return (
    <footer className="flex h-6 shrink-0 items-center justify-between border-t border-slate-200 bg-white px-3 text-[10px] tracking-wide text-slate-500 dark:border-slate-800 dark:bg-slate-900 dark:text-slate-400">
      <div className="flex items-center gap-4">
        <span
          className={`flex items-center gap-1 font-semibold ${statusColour(info.status)}`}
          data-testid="system-status"
        >
          <Activity size={12} className={pulse ? "opacity-100" : "opacity-35"} />
          SYSTEM STATUS: {info.status}
        </span>
        <span data-testid="region">REGION: {info.region}</span>
        <span>DB VERSION: {info.dbVersion}</span>
      </div>
      <div className="flex items-center gap-3">
        <span>Engine: {info.engine}</span>
        <span className="font-semibold">Corvane</span>
      </div>
    </footer>
  );
}

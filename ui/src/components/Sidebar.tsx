import { FolderSearch, History, House, ListFilter, LogOut } from "lucide-react";
import type { ReactNode } from "react";

export type ScreenId = "auth" | "home" | "scan" | "results" | "history";

interface SidebarProps {
  currentScreen: ScreenId;
  navigate: (screen: ScreenId) => void;
  onLogout: () => void;
  isProcessing: boolean;
}

const ITEMS: Array<{ screen: ScreenId; label: string; icon: ReactNode }> = [
  { screen: "home", label: "Home", icon: <House size={20} /> },
  { screen: "scan", label: "Folders", icon: <FolderSearch size={20} /> },
  { screen: "results", label: "Results", icon: <ListFilter size={20} /> },
  { screen: "history", label: "History", icon: <History size={20} /> },
];

export function Sidebar({ currentScreen, navigate, onLogout, isProcessing }: SidebarProps) {
  return (
    <nav className="flex w-[72px] shrink-0 flex-col items-center gap-2 border-r border-slate-200 bg-white py-3 dark:border-slate-800 dark:bg-slate-900">
      {ITEMS.map(({ screen, label, icon }) => (
        <button
          key={screen}
          type="button"
          title={label}
          aria-label={label}
          aria-current={currentScreen === screen ? "page" : undefined}
          onClick={() => navigate(screen)}
          className={`flex h-11 w-11 items-center justify-center rounded-xl transition-colors ${
            currentScreen === screen
              ? "bg-[#004a87] text-white shadow-sm"
              : "text-slate-500 hover:bg-slate-100 hover:text-[#004a87] dark:text-slate-400 dark:hover:bg-slate-800 dark:hover:text-sky-400"
          }`}
        >
          {icon}
        </button>
      ))}
      <button
        type="button"
        title={isProcessing ? "Process in progress..." : "Logout"}
        aria-label="Logout"
        disabled={isProcessing}
        onClick={onLogout}
        className="mt-auto flex h-11 w-11 items-center justify-center rounded-xl text-slate-500 transition-colors hover:bg-red-50 hover:text-red-600 disabled:cursor-not-allowed disabled:opacity-40 disabled:hover:bg-transparent disabled:hover:text-slate-500 dark:text-slate-400 dark:hover:bg-red-950/40"
      >
        <LogOut size={20} />
      </button>
    </nav>
  );
}

import { BookOpen, CircleHelp, Info, Maximize2, Minus, Moon, Sun, X } from "lucide-react";
import type { MouseEvent } from "react";
import logoUrl from "@/assets/logo.png";
import { appWindow } from "@/lib/bridge";
import { isMacPlatform } from "@/lib/platform";
import { useTheme } from "@/lib/theme";

interface TitleBarProps {
  demo: boolean;
  onClose: () => void;
  onInfo: () => void;
  onHelp: () => void;
  onGuide: () => void;
}

const ignore = (error: unknown) => console.error("Window operation failed:", error);

// The window's own title bar: the drag area, the window buttons of the platform's form, the
// dialogs' buttons and the theme button.
export function TitleBar({ demo, onClose, onInfo, onHelp, onGuide }: TitleBarProps) {
  const { isDarkMode, toggleDarkMode } = useTheme();
  const mac = isMacPlatform();

  const onMouseDown = (event: MouseEvent<HTMLElement>) => {
    if (event.button !== 0 || event.buttons !== 1) return;
    if ((event.target as HTMLElement).closest("button, a, [data-no-drag]")) return;
    if (event.detail === 2) appWindow.toggleMaximize().catch(ignore);
    else appWindow.startDragging().catch(ignore);
  };

  const tool =
    "flex h-7 items-center gap-1.5 rounded px-2 text-xs font-medium text-white/90 transition-colors hover:bg-white/15";
  const winButton = "flex h-8 w-12 items-center justify-center text-white/90 transition-colors hover:bg-white/15";
  const circle = "group flex h-3 w-3 items-center justify-center rounded-full text-black/60";

  return (
    <header
      data-testid="title-bar"
      onMouseDown={onMouseDown}
      className="relative h-16 shrink-0 bg-[#004a87] text-white dark:bg-[#002d52]"
    >
      {mac && (
        <div className="absolute top-0 left-0 flex h-8 items-center gap-2 px-3" data-no-drag>
          <button type="button" aria-label="Close" className={`${circle} bg-[#FF5F56]`} onClick={onClose}>
            <X size={8} strokeWidth={3} className="opacity-0 group-hover:opacity-100" />
          </button>
          <button
            type="button"
            aria-label="Minimize"
            className={`${circle} bg-[#FFBD2E]`}
            onClick={() => appWindow.minimize().catch(ignore)}
          >
            <Minus size={8} strokeWidth={3} className="opacity-0 group-hover:opacity-100" />
          </button>
          <button
            type="button"
            aria-label="Maximize"
            className={`${circle} bg-[#27C93F]`}
            onClick={() => appWindow.toggleMaximize().catch(ignore)}
          >
            <Maximize2 size={7} strokeWidth={3} className="opacity-0 group-hover:opacity-100" />
          </button>
        </div>
      )}
      <div className={`absolute top-1/2 flex -translate-y-1/2 items-center gap-3 ${mac ? "left-20" : "left-4"}`}>
        <img src={logoUrl} alt="" className="h-10 w-10" draggable={false} />
        <div>
          <div className="flex items-center gap-2 text-lg leading-tight font-semibold">
            Dupewise
            {demo && (
              <span className="rounded bg-amber-400 px-1.5 py-0.5 text-[10px] font-bold tracking-wider text-[#003a6b]">
                DEMO
              </span>
            )}
          </div>
          <div className="text-[10px] tracking-widest text-white/75 uppercase">
            Smart, Fast &amp; Secure Duplicate File Finder
          </div>
        </div>
      </div>
      <div className="absolute top-0 right-0 flex h-8 items-center">
        <div className="flex items-center gap-1 pr-2">
          <button type="button" className={tool} onClick={onInfo}>
            <Info size={14} />
            Info
          </button>
          <button type="button" className={tool} onClick={onHelp}>
            <CircleHelp size={14} />
            Help
          </button>
          <span className="mx-1 h-4 w-px bg-white/30" />
          <button
            type="button"
            className={tool}
            title={isDarkMode ? "Light Mode" : "Dark Mode"}
            aria-label={isDarkMode ? "Light Mode" : "Dark Mode"}
            onClick={toggleDarkMode}
          >
            {isDarkMode ? <Sun size={15} className="text-yellow-300" /> : <Moon size={15} />}
          </button>
        </div>
        {!mac && (
          <div className="flex self-start" data-no-drag>
            <button
              type="button"
              title="Minimize"
              className={winButton}
              onClick={() => appWindow.minimize().catch(ignore)}
            >
              <Minus size={16} />
            </button>
            <button
              type="button"
              title="Maximize"
              className={winButton}
              onClick={() => appWindow.toggleMaximize().catch(ignore)}
            >
              <Maximize2 size={13} />
            </button>
            <button type="button" title="Close" className={`${winButton} hover:bg-[#E81123]`} onClick={onClose}>
              <X size={16} />
            </button>
          </div>
        )}
      </div>
      <div className="absolute right-0 bottom-0 flex h-8 items-center pr-3">
        <button type="button" className={`${tool} underline-offset-2 hover:underline`} onClick={onGuide}>
          <BookOpen size={14} />
          Software Guide
        </button>
      </div>
    </header>
  );
}

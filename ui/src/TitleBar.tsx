import { Copy, Minus, X } from "lucide-react";
import type { MouseEvent } from "react";
import { appWindow } from "./bridge";
import { Mark } from "./Mark";

const ignore = (error: unknown) => console.error("Window operation failed:", error);

// The window's own title bar: the drag area and the window buttons.
export function TitleBar({ demo, onClose }: { demo: boolean; onClose: () => void }) {
  const onMouseDown = (event: MouseEvent<HTMLElement>) => {
    if (event.button !== 0 || (event.target as HTMLElement).closest("[data-no-drag]")) return;
    if (event.detail === 2) {
      appWindow.toggleMaximize().catch(ignore);
    } else {
      appWindow.startDragging().catch(ignore);
    }
  };
  const button = "flex h-8 w-12 items-center justify-center text-white/90 transition-colors hover:bg-white/15";
  return (
    <header
      data-testid="title-bar"
      onMouseDown={onMouseDown}
      className="flex h-16 shrink-0 items-center justify-between bg-[#004a87] pl-4 text-white dark:bg-[#002d52]"
    >
      <div className="flex items-center gap-3">
        <Mark className="h-10 w-10" />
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
      <div className="flex self-start" data-no-drag>
        <button type="button" title="Minimize" className={button} onClick={() => appWindow.minimize().catch(ignore)}>
          <Minus size={16} />
        </button>
        <button
          type="button"
          title="Maximize"
          className={button}
          onClick={() => appWindow.toggleMaximize().catch(ignore)}
        >
          <Copy size={14} />
        </button>
        <button type="button" title="Close" className={`${button} hover:bg-[#E81123]`} onClick={onClose}>
          <X size={16} />
        </button>
      </div>
    </header>
  );
}

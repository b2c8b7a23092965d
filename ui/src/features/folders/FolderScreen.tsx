import {
  ChevronRight,
  File,
  Folder,
  FolderHeart,
  HardDrive,
  House,
  LayoutGrid,
  List,
  RefreshCw,
  Search,
} from "lucide-react";
import { useMemo, useState, type KeyboardEvent, type ReactNode } from "react";
import { SearchField } from "@/components/SearchField";
import { Spinner } from "@/components/Spinner";
import type { OneDriveItem, ScanProgress } from "@/lib/bridge";
import { count, formatCount } from "@/lib/format/count";
import { formatBytes } from "@/lib/format/formatBytes";
import { arrowIndex } from "@/lib/focus";
import { useMediaQuery } from "@/lib/media";
import { allShownPicked, scope, scopeLine, selectAllOrNone, shownItems, toggle } from "./picking";
import { ScanModeDialog, type ScanMode } from "./ScanModeDialog";
import { useClickPreview } from "./useClickPreview";
import { useFolders } from "./useFolders";

// The item id Graph takes for the drive's root folder.
export const WHOLE_DRIVE = "root";

export interface FolderScreenProps {
  navigate: (screen: "auth" | "home" | "scan" | "results") => void;
  token: string;
  isScanning: boolean;
  isCancelling: boolean;
  activeScanMode: ScanMode;
  scanProgress: ScanProgress | null;
  onStartScan: (mode: ScanMode, ids: string[]) => void;
  onCancelScan: () => void;
  // The item's icon; a plain folder or file glyph when not given.
  renderIcon?: (item: OneDriveItem, size: number) => ReactNode;
  // The preview panel for an item; no panel when not given.
  renderPreview?: (item: OneDriveItem, close: () => void) => ReactNode;
  // "Prefer for Keeping": the picked folders join the keep rules' "Keep files in these folders";
  // `isPreferred` marks the folders already there.
  onPreferFolders?: (folders: OneDriveItem[]) => void;
  isPreferred?: (item: OneDriveItem) => boolean;
}

// Marks a folder whose files the keep rules keep first.
function PreferredMark() {
  return (
    <span title="Kept first (Keep rules)" className="shrink-0 text-emerald-600 dark:text-emerald-400">
      <FolderHeart size={14} aria-label="Kept first" />
    </span>
  );
}

const plainIcon = (item: OneDriveItem, size: number) =>
  item.is_folder ? (
    <Folder size={size} className="text-amber-500" aria-label="folder" />
  ) : (
    <File size={size} className="text-slate-500 dark:text-slate-400" aria-label="file" />
  );

const itemFacts = (item: OneDriveItem) => (item.is_folder ? count(item.child_count, "item") : "File");

// The tile's tick, drawn only: the tile itself is the option that is picked.
function Checkbox({ checked }: { checked: boolean }) {
  return (
    <span
      aria-hidden="true"
      className={`flex h-4 w-4 shrink-0 items-center justify-center rounded border text-[10px] leading-none ${
        checked
          ? "border-[#004a87] bg-[#004a87] text-white"
          : "border-slate-300 bg-white dark:border-slate-600 dark:bg-slate-800"
      }`}
    >
      {checked ? "✓" : ""}
    </span>
  );
}

export function FolderScreen({
  token,
  isScanning,
  onStartScan,
  renderIcon = plainIcon,
  renderPreview,
  onPreferFolders,
  isPreferred,
}: FolderScreenProps) {
  const { breadcrumb, items, loading, error, enter, goTo, refresh } = useFolders(token);
  const [selection, setSelection] = useState<string[]>([]);
  const [search, setSearch] = useState("");
  const [viewMode, setViewMode] = useState<"grid" | "list">("grid");
  // What the mode dialog will scan: the picked items or the whole drive.
  const [launch, setLaunch] = useState<"picked" | "drive" | null>(null);
  const [previewId, setPreviewId] = useState<string | null>(null);

  const shown = useMemo(() => shownItems(items, search), [items, search]);
  const picked = useMemo(() => new Set(selection), [selection]);
  const { ready } = scope(items, selection);
  const pickedFolders = items.filter((item) => item.is_folder && picked.has(item.id));
  const previewItem = previewId === null ? undefined : items.find((item) => item.id === previewId);
  // From 1200 px the preview has a column of its own; below, it is laid over the tiles' right side.
  const wide = useMediaQuery("(min-width: 1200px)");
  const clickPreview = useClickPreview(setPreviewId, !wide);
  // The tile or row that Tab reaches: the last one focused, else the first.
  const [activeId, setActiveId] = useState<string | null>(null);
  const tabStop = shown.some((item) => item.id === activeId) ? activeId : (shown[0]?.id ?? null);

  if (loading) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-3 text-slate-600 dark:text-slate-300">
        <Spinner className="text-[#005a9e] dark:text-sky-400" />
        <p className="text-base font-medium">Loading OneDrive Folders...</p>
        <p className="text-[11px] tracking-widest text-slate-500 uppercase dark:text-slate-400">
          Fetching from Microsoft
        </p>
      </div>
    );
  }

  const click = (item: OneDriveItem, clicks: number) => {
    setSelection((current) => toggle(current, item.id));
    if (previewId !== item.id || clicks > 1) clickPreview(item.id, clicks);
  };
  const doubleClick = (item: OneDriveItem) => {
    if (item.is_folder) enter(item);
  };
  // Enter opens a folder or previews a file; Space picks; arrows, Home and End move between tiles.
  const keyDown = (event: KeyboardEvent<HTMLElement>, item: OneDriveItem, index: number) => {
    if (event.key === "Enter") {
      event.preventDefault();
      if (item.is_folder) enter(item);
      else setPreviewId(item.id);
      return;
    }
    if (event.key === " ") {
      event.preventDefault();
      setSelection((current) => toggle(current, item.id));
      return;
    }
    const tiles = [...(event.currentTarget.parentElement?.querySelectorAll<HTMLElement>("[data-tile]") ?? [])];
    const top = tiles[0]?.offsetTop;
    const columns = viewMode === "grid" ? Math.max(tiles.filter((t) => t.offsetTop === top).length, 1) : 1;
    const next = arrowIndex(event.key, index, tiles.length, columns);
    if (next === null) return;
    event.preventDefault();
    tiles[next]?.focus();
  };
  const start = (mode: ScanMode) => {
    const ids = launch === "drive" ? [WHOLE_DRIVE] : selection;
    setLaunch(null);
    if (ids.length > 0) onStartScan(mode, ids);
  };

  const tile = (item: OneDriveItem, index: number) => {
    const isPicked = picked.has(item.id);
    const tint = isPicked
      ? "scale-[0.97] border-[#004a87] bg-sky-50 dark:border-sky-500 dark:bg-sky-950/50"
      : item.id === previewId
        ? "border-slate-200 bg-sky-50/50 dark:border-slate-700 dark:bg-sky-950/20"
        : "border-slate-200 bg-white hover:border-slate-300 dark:border-slate-700 dark:bg-slate-900 dark:hover:border-slate-600";
    const common = {
      "data-testid": "folder-item",
      "data-tile": true,
      role: "option",
      "aria-selected": isPicked,
      title: item.name,
      tabIndex: item.id === tabStop ? 0 : -1,
      onFocus: () => setActiveId(item.id),
      onKeyDown: (event: KeyboardEvent<HTMLElement>) => keyDown(event, item, index),
      onClick: (event: { detail: number }) => click(item, event.detail),
      onDoubleClick: () => doubleClick(item),
    };
    const ring =
      "outline-none focus-visible:ring-2 focus-visible:ring-[#005a9e] focus-visible:ring-offset-1 dark:focus-visible:ring-sky-400 dark:focus-visible:ring-offset-slate-900";
    if (viewMode === "grid") {
      return (
        <div
          key={item.id}
          {...common}
          className={`min-w-0 cursor-pointer rounded-lg border p-3 transition-transform ${tint} ${ring}`}
        >
          <div className="mb-2 flex items-start justify-between">
            {renderIcon(item, 20)}
            <span className="flex items-center gap-1.5">
              {isPreferred?.(item) && <PreferredMark />}
              <Checkbox checked={isPicked} />
            </span>
          </div>
          <div className="truncate text-sm font-semibold">{item.name}</div>
          <div className="truncate text-[11px] text-slate-500 dark:text-slate-400">
            {itemFacts(item)} • {formatBytes(item.size)}
          </div>
        </div>
      );
    }
    return (
      <div
        key={item.id}
        {...common}
        className={`flex cursor-pointer items-center gap-3 rounded-lg border px-3 py-2 ${tint} ${ring}`}
      >
        <Checkbox checked={isPicked} />
        {renderIcon(item, 20)}
        <span className="min-w-0 flex-1 truncate text-sm">{item.name}</span>
        {isPreferred?.(item) && <PreferredMark />}
        <span className="shrink-0 text-[11px] text-slate-500 dark:text-slate-400">
          {itemFacts(item)} <span className="mx-1">·</span> {formatBytes(item.size)}
        </span>
      </div>
    );
  };

  const switchButton = (mode: "grid" | "list", label: string, icon: ReactNode) => (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={viewMode === mode}
      onClick={() => setViewMode(mode)}
      className={`flex h-8 w-8 items-center justify-center rounded-md ${
        viewMode === mode
          ? "bg-white text-[#004a87] shadow-sm dark:bg-slate-700 dark:text-sky-300"
          : "text-slate-500 hover:text-slate-800 dark:text-slate-400 dark:hover:text-slate-100"
      }`}
    >
      {icon}
    </button>
  );

  return (
    <div className="flex h-full flex-col gap-3">
      <div className="flex shrink-0 items-center gap-3 rounded-xl border border-slate-200 bg-white p-2 shadow-sm dark:border-slate-700 dark:bg-slate-900">
        <button
          type="button"
          disabled={shown.length === 0}
          onClick={() => setSelection((current) => selectAllOrNone(shown, current))}
          className="rounded-lg border border-slate-200 px-3 py-1.5 text-sm font-medium hover:bg-slate-50 disabled:cursor-not-allowed disabled:opacity-50 disabled:hover:bg-transparent dark:border-slate-700 dark:hover:bg-slate-800"
        >
          {allShownPicked(shown, selection) ? "Deselect All" : "Select All"}
        </button>
        <SearchField value={search} onChange={setSearch} placeholder="Search folders..." />
        <div className="flex items-center gap-0.5 rounded-lg bg-slate-100 p-0.5 dark:bg-slate-800">
          {switchButton("grid", "Grid View", <LayoutGrid size={16} />)}
          {switchButton("list", "List View", <List size={16} />)}
        </div>
        {onPreferFolders && (
          <button
            type="button"
            disabled={pickedFolders.length === 0}
            title="Keep the files of the picked folders first (Keep rules)"
            onClick={() => onPreferFolders(pickedFolders)}
            className="inline-flex shrink-0 items-center gap-1.5 rounded-lg border border-slate-200 px-3 py-1.5 text-sm font-medium hover:bg-slate-50 disabled:cursor-not-allowed disabled:opacity-50 disabled:hover:bg-transparent dark:border-slate-700 dark:hover:bg-slate-800"
          >
            <FolderHeart size={16} />
            Prefer for Keeping
          </button>
        )}
        <span className="h-6 w-px bg-slate-200 dark:bg-slate-700" />
        <button
          type="button"
          title="Refresh Folder"
          aria-label="Refresh Folder"
          onClick={refresh}
          className="flex h-8 w-8 items-center justify-center rounded-md text-slate-500 hover:bg-slate-100 hover:text-[#004a87] dark:text-slate-400 dark:hover:bg-slate-800 dark:hover:text-sky-300"
        >
          <RefreshCw size={16} />
        </button>
      </div>

      <nav
        aria-label="Breadcrumb"
        className="flex shrink-0 items-center gap-1 overflow-x-auto text-sm whitespace-nowrap text-slate-600 dark:text-slate-300"
      >
        {breadcrumb.map((crumb, index) => (
          <span key={`${crumb.id ?? "root"}-${index}`} className="flex items-center gap-1">
            {index > 0 && <ChevronRight size={14} className="text-slate-400" />}
            <button
              type="button"
              onClick={() => goTo(index)}
              className={`flex items-center gap-1 rounded px-1.5 py-0.5 hover:bg-slate-100 dark:hover:bg-slate-800 ${
                index === breadcrumb.length - 1 ? "font-semibold text-[#004a87] dark:text-sky-400" : ""
              }`}
            >
              {index === 0 && <House size={14} />}
              {crumb.name}
            </button>
          </span>
        ))}
      </nav>

      <div className="relative flex min-h-0 flex-1 gap-3">
        <section className="flex min-h-0 min-w-0 flex-1 flex-col rounded-xl border border-slate-200 bg-white shadow-sm dark:border-slate-700 dark:bg-slate-900">
          {error !== null ? (
            <div role="alert" className="m-auto max-w-md px-6 text-center">
              <h2 className="mb-1 text-base font-semibold text-red-700 dark:text-red-300">
                Could not load this folder
              </h2>
              <p className="mb-4 text-sm break-words text-slate-600 dark:text-slate-300">{error}</p>
              <button
                type="button"
                onClick={refresh}
                className="inline-flex items-center gap-1.5 rounded-lg bg-[#004a87] px-4 py-1.5 text-sm font-medium text-white hover:bg-[#005a9e]"
              >
                <RefreshCw size={14} />
                Retry
              </button>
            </div>
          ) : shown.length === 0 ? (
            <p className="m-auto text-sm text-slate-500 dark:text-slate-400">No items found in this directory.</p>
          ) : (
            <>
              <header className="flex shrink-0 items-center justify-between border-b border-slate-100 px-4 py-2.5 dark:border-slate-800">
                <h2 className="text-sm font-semibold">Select Target Directories</h2>
                <span className="text-xs text-slate-500 dark:text-slate-400" data-testid="selection-count">
                  {formatCount(selection.length)} of {formatCount(shown.length)} selected
                </span>
              </header>
              <div
                role="listbox"
                aria-multiselectable="true"
                aria-label="Items of this folder"
                className={`min-h-0 flex-1 overflow-y-auto p-3 ${
                  viewMode === "grid" ? "grid auto-rows-min grid-cols-2 gap-3 md:grid-cols-5" : "flex flex-col gap-1.5"
                }`}
              >
                {shown.map(tile)}
              </div>
            </>
          )}
        </section>
        {renderPreview &&
          (wide ? (
            // The column stays while nothing is previewed: a click that opens the preview must not
            // move the tiles under the pointer, or the second click of a double click lands elsewhere.
            <aside className="w-[240px] shrink-0" data-testid="preview-column">
              {previewItem ? (
                renderPreview(previewItem, () => setPreviewId(null))
              ) : (
                <div className="h-full rounded-xl border border-dashed border-slate-200 dark:border-slate-700" />
              )}
            </aside>
          ) : (
            // Narrower, the tiles keep the whole width and the panel is laid over their right side.
            previewItem && (
              <aside
                className="absolute inset-y-0 right-0 z-20 w-[240px] rounded-xl shadow-2xl"
                data-testid="preview-column"
              >
                {renderPreview(previewItem, () => setPreviewId(null))}
              </aside>
            )
          ))}
      </div>

      <footer className="flex shrink-0 items-center gap-3 rounded-xl border border-slate-200 bg-white px-4 py-3 shadow-sm dark:border-slate-700 dark:bg-slate-900">
        <div className="min-w-0 flex-1">
          <div className="text-[11px] font-semibold tracking-wider text-slate-500 uppercase dark:text-slate-400">
            Selected Scope
          </div>
          <div className="truncate text-sm font-medium" data-testid="scope-line">
            {scopeLine(items, selection)}
          </div>
        </div>
        <button
          type="button"
          disabled={isScanning}
          onClick={() => setLaunch("drive")}
          className="inline-flex items-center gap-2 rounded-lg border border-[#004a87] px-4 py-2 text-sm font-medium text-[#004a87] hover:bg-sky-50 disabled:cursor-not-allowed disabled:opacity-40 disabled:hover:bg-transparent dark:border-sky-500 dark:text-sky-300 dark:hover:bg-slate-800"
        >
          <HardDrive size={16} />
          Scan Entire Drive
        </button>
        <button
          type="button"
          disabled={!ready || isScanning}
          onClick={() => selection.length > 0 && setLaunch("picked")}
          className="inline-flex items-center gap-2 rounded-lg bg-[#004a87] px-5 py-2 text-sm font-medium text-white hover:bg-[#005a9e] disabled:cursor-not-allowed disabled:opacity-40 disabled:hover:bg-[#004a87]"
        >
          {isScanning ? <Spinner size={16} /> : <Search size={16} />}
          {isScanning ? "Scanning..." : "Start Scan"}
        </button>
      </footer>

      <ScanModeDialog isOpen={launch !== null} onClose={() => setLaunch(null)} onStartScan={start} />
    </div>
  );
}

import { AlertTriangle, File, FolderHeart, Layers, RefreshCw } from "lucide-react";
import { memo, useMemo, useState, type KeyboardEvent, type ReactNode } from "react";
import { SearchField } from "@/components/SearchField";
import { Spinner } from "@/components/Spinner";
import type { DuplicateGroup, OneDriveFile, ScanProgress, ScanResult } from "@/lib/bridge";
import { count, formatCount } from "@/lib/format/count";
import { formatBytes } from "@/lib/format/formatBytes";
import { readableFolder, readablePath } from "@/lib/format/path";
import { arrowIndex } from "@/lib/focus";
import { usePulse } from "@/lib/motion";
import {
  PAGE_SIZE,
  STOPPED_NOTICE,
  TYPE_FILTERS,
  allTicked,
  filterGroups,
  findFile,
  keptFirst,
  matchLabel,
  nearBottom,
  progressText,
  skippedText,
  tickLabel,
  type KeepMark,
  type KindOf,
  type TypeFilter,
} from "./view";

export interface ResultsView {
  // The groups as filtered and searched, every one of them (not only those drawn).
  filteredGroups: DuplicateGroup[];
}

export interface ResultsScreenProps {
  navigate: (screen: "auth" | "home" | "scan" | "results") => void;
  scanResults: ScanResult | null;
  isScanning: boolean;
  scanProgress: ScanProgress | null;
  isCancelling: boolean;
  // The last scan was stopped: its results are partial.
  stopped?: boolean;
  onCancelScan: () => void;
  kindOf: KindOf;
  // The files ticked for removal, and a click on a file's tick.
  selection: ReadonlySet<string>;
  onToggle: (fileId: string) => void;
  // Files whose tick cannot be set, with the reason (its box is disabled, the reason its tooltip).
  locked?: ReadonlyMap<string, string>;
  // The copy a group keeps, drawn first with its "Keeps" badge while it is not ticked.
  keepOf?: (groupId: string) => KeepMark | null;
  // "Select All" (true) and "Deselect All" (false) over the listed groups.
  onTickAll?: (groups: DuplicateGroup[], value: boolean) => void;
  // A row's "Prefer this folder".
  onPreferFolder?: (file: OneDriveFile) => void;
  // More buttons at the end of the toolbar's first row ("Keep rules").
  toolbar?: ReactNode;
  renderIcon?: (file: OneDriveFile, size: number) => ReactNode;
  renderPreview?: (file: OneDriveFile, matchType: string, close: () => void) => ReactNode;
  // Drawn between the toolbar and the list (the outcome of a removal or an export).
  messageLine?: ReactNode;
  // A small line among the result's figures (a stored result's "From ...").
  origin?: string;
  // The list's foot (export and removal).
  renderFooter?: (view: ResultsView) => ReactNode;
  // A line at the top for work on the results (a content check's progress).
  activity?: ReactNode;
  // Drawn in a group's header before its file count ("Content checked", "Check Content"), and
  // under it (a split group's "Not the same content"); `group` is the group as listed.
  renderGroupStatus?: (group: DuplicateGroup) => ReactNode;
  renderGroupNote?: (group: DuplicateGroup) => ReactNode;
}

const plainIcon = (_file: OneDriveFile, size: number) => (
  <File size={size} className="shrink-0 text-slate-500 dark:text-slate-400" aria-label="file" />
);

const NO_LOCKS: ReadonlyMap<string, string> = new Map();

interface RowProps {
  file: OneDriveFile;
  ticked: boolean;
  // Why the tick cannot be set, or null.
  locked: string | null;
  // The "Keeps" badge's rule and tooltip on the kept copy, or null.
  keepBadge: string | null;
  keepDetail: string | null;
  previewed: boolean;
  // The row Tab reaches in the list (one row at a time; arrows move between them).
  tabStop: boolean;
  renderIcon: (file: OneDriveFile, size: number) => ReactNode;
  onToggle: (id: string) => void;
  onPreview: (id: string) => void;
  onFocusRow: (id: string) => void;
  onPreferFolder?: (file: OneDriveFile) => void;
}

// Enter previews the row's file, Space ticks it; arrows, Home and End move between the drawn rows.
function rowKeyDown(
  event: KeyboardEvent<HTMLElement>,
  id: string,
  onToggle: RowProps["onToggle"],
  onPreview: RowProps["onPreview"],
) {
  if (event.target !== event.currentTarget) return;
  if (event.key === "Enter") {
    event.preventDefault();
    onPreview(id);
    return;
  }
  if (event.key === " ") {
    event.preventDefault();
    onToggle(id);
    return;
  }
  const list = event.currentTarget.closest("[data-testid='results-list']");
  const rows = [...(list?.querySelectorAll<HTMLElement>("[data-row]") ?? [])];
  const next = arrowIndex(event.key, rows.indexOf(event.currentTarget), rows.length);
  if (next === null) return;
  event.preventDefault();
  rows[next]?.focus();
}

const FileRow = memo(function FileRow(props: RowProps) {
  const { file, ticked, locked, keepBadge, keepDetail, previewed, tabStop, renderIcon } = props;
  const { onToggle, onPreview, onFocusRow, onPreferFolder } = props;
  const path = readablePath(file.path, file.name);
  const refused = locked !== null && !ticked;
  return (
    <div
      data-testid="result-file"
      data-row
      tabIndex={tabStop ? 0 : -1}
      onFocus={(event) => {
        if (event.target === event.currentTarget) onFocusRow(file.id);
      }}
      onKeyDown={(event) => rowKeyDown(event, file.id, onToggle, onPreview)}
      onClick={() => onPreview(file.id)}
      className={`group/row flex cursor-pointer items-center gap-3 px-4 py-1.5 outline-none hover:bg-slate-50 focus-visible:ring-2 focus-visible:ring-[#005a9e] focus-visible:ring-inset dark:hover:bg-slate-800/60 dark:focus-visible:ring-sky-400 ${
        previewed ? "bg-sky-50 dark:bg-sky-950/40" : ""
      }`}
    >
      {/* A disabled button shows no tooltip of its own: the reason sits on its wrapper. */}
      <span className="flex shrink-0" title={refused ? locked : undefined} onClick={(event) => event.stopPropagation()}>
        <button
          type="button"
          role="checkbox"
          tabIndex={-1}
          aria-checked={ticked}
          aria-label={tickLabel(file)}
          aria-description={refused ? locked : undefined}
          disabled={refused}
          onClick={(event) => {
            event.stopPropagation();
            onToggle(file.id);
          }}
          className={`flex h-4 w-4 items-center justify-center rounded border text-[10px] leading-none disabled:cursor-not-allowed disabled:opacity-40 ${
            ticked
              ? "border-[#004a87] bg-[#004a87] text-white"
              : "border-slate-300 bg-white dark:border-slate-600 dark:bg-slate-800"
          }`}
        >
          {ticked ? "✓" : ""}
        </button>
      </span>
      {renderIcon(file, 14)}
      <div className="min-w-0 flex-1">
        <div className="flex min-w-0 items-center gap-2">
          <span
            className={`truncate text-sm ${ticked ? "text-slate-500 line-through dark:text-slate-400" : ""}`}
            title={file.name}
            data-testid="file-name"
          >
            {file.name}
          </span>
          {keepBadge !== null && !ticked && (
            <span
              data-testid="keeps-badge"
              title={keepDetail ?? undefined}
              className="shrink-0 rounded-full bg-emerald-100 px-1.5 py-px text-[10px] font-semibold text-emerald-800 dark:bg-emerald-900/60 dark:text-emerald-200"
            >
              Keeps · {keepBadge}
              <span className="sr-only"> ({keepDetail})</span>
            </span>
          )}
        </div>
        <div className="truncate text-[11px] text-slate-500 italic dark:text-slate-400" title={path}>
          {path}
        </div>
      </div>
      {onPreferFolder && (
        <button
          type="button"
          tabIndex={-1}
          aria-label="Prefer this folder"
          title={`Prefer this folder: ${readableFolder(file.path, file.name)}`}
          onClick={(event) => {
            event.stopPropagation();
            onPreferFolder(file);
          }}
          className="flex h-6 w-6 shrink-0 items-center justify-center rounded-md text-slate-500 opacity-0 group-hover/row:opacity-100 group-focus-within/row:opacity-100 hover:bg-slate-200 hover:text-[#004a87] focus:opacity-100 dark:text-slate-400 dark:hover:bg-slate-700 dark:hover:text-sky-300"
        >
          <FolderHeart size={14} />
        </button>
      )}
      <span className="shrink-0 text-xs text-slate-500 dark:text-slate-400">{formatBytes(file.size)}</span>
    </div>
  );
});

// Pulses from a timer rather than a CSS animation, like the page's spinners.
function Streaming() {
  const on = usePulse(1000);
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 text-slate-500 dark:text-slate-400">
      <Spinner size={28} className="text-[#004a87] dark:text-sky-400" />
      <p className="text-sm" style={{ opacity: on ? 1 : 0.5 }}>
        Streaming duplicates...
      </p>
    </div>
  );
}

function Figure({ label, value, className = "" }: { label: string; value: string; className?: string }) {
  return (
    <span className="flex items-baseline gap-1.5">
      <span className="text-[11px] font-semibold tracking-wider text-slate-500 uppercase dark:text-slate-400">
        {label}
      </span>
      <span className={`text-sm font-semibold ${className}`}>{value}</span>
    </span>
  );
}

export function ResultsScreen(props: ResultsScreenProps) {
  const { navigate, scanResults, isScanning, scanProgress, isCancelling, onCancelScan, kindOf, selection, onToggle } =
    props;
  const { renderIcon = plainIcon, renderPreview, messageLine, renderFooter, stopped = false } = props;
  const { locked = NO_LOCKS, keepOf, onTickAll, onPreferFolder, toolbar } = props;
  const { activity, renderGroupStatus, renderGroupNote } = props;
  const [filter, setFilter] = useState<TypeFilter>("all");
  const [search, setSearch] = useState("");
  const [limit, setLimit] = useState(PAGE_SIZE);
  const [previewId, setPreviewId] = useState<string | null>(null);
  const [activeRow, setActiveRow] = useState<string | null>(null);

  const filtered = useMemo(
    () => filterGroups(scanResults?.duplicate_groups ?? [], filter, search, kindOf),
    [scanResults, filter, search, kindOf],
  );
  const preview = useMemo(
    () => (previewId === null ? null : findFile(scanResults?.duplicate_groups ?? [], previewId)),
    [scanResults, previewId],
  );

  if (!scanResults) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-3 text-center">
        <AlertTriangle size={44} className="text-amber-500" />
        <h2 className="text-lg font-semibold">No Scan Results</h2>
        <p className="text-sm text-slate-500 dark:text-slate-400">Run a scan first to see duplicate files.</p>
        <button
          type="button"
          onClick={() => navigate("scan")}
          className="rounded-lg bg-[#004a87] px-5 py-2 text-sm font-medium text-white hover:bg-[#005a9e]"
        >
          Go to Scan
        </button>
      </div>
    );
  }

  const more = limit < filtered.length;
  const drawn = more ? filtered.slice(0, limit) : filtered;
  const drawnHasActive = activeRow !== null && drawn.some((g) => g.files.some((f) => f.id === activeRow));
  const firstGroup = drawn[0];
  const firstRow = firstGroup ? keptFirst(firstGroup.files, keepOf?.(firstGroup.group_id)?.fileId)[0] : undefined;
  const tabStop = drawnHasActive ? activeRow : (firstRow?.id ?? null);
  const skipped = skippedText(scanResults.skipped_folders);
  const everyTicked = onTickAll !== undefined && allTicked(filtered, selection, locked);

  return (
    <div className="flex h-full flex-col gap-3">
      {isScanning && (
        <div className="flex shrink-0 items-center gap-2 rounded-xl border border-sky-200 bg-sky-50 px-4 py-2 text-sm dark:border-sky-900 dark:bg-sky-950/40">
          <Spinner size={16} className="text-[#004a87] dark:text-sky-400" />
          <span className="min-w-0 flex-1 truncate" data-testid="live-line">
            <strong>Live Scan in Progress</strong>
            {progressText(scanProgress)}
          </span>
          <button
            type="button"
            disabled={isCancelling}
            onClick={onCancelScan}
            className="rounded-md px-3 py-1 text-sm font-semibold text-red-600 hover:bg-red-50 disabled:cursor-not-allowed disabled:text-slate-400 disabled:hover:bg-transparent dark:text-red-400 dark:hover:bg-red-950/40"
          >
            {isCancelling ? "Cancelling..." : "Stop Scan"}
          </button>
        </div>
      )}

      {activity}

      <div className="shrink-0 space-y-2 rounded-xl border border-slate-200 bg-white p-3 shadow-sm dark:border-slate-700 dark:bg-slate-900">
        <div className="flex items-center gap-3">
          <button
            type="button"
            title="Start New Scan"
            aria-label="Start New Scan"
            onClick={() => navigate("scan")}
            className="flex h-8 w-8 shrink-0 items-center justify-center rounded-md text-slate-500 hover:bg-slate-100 hover:text-[#004a87] dark:text-slate-400 dark:hover:bg-slate-800 dark:hover:text-sky-300"
          >
            <RefreshCw size={16} />
          </button>
          <SearchField value={search} onChange={setSearch} placeholder="Search duplicate files by name..." clearable />
          <div className="flex shrink-0 items-center gap-0.5 rounded-lg bg-slate-100 p-0.5 dark:bg-slate-800">
            {TYPE_FILTERS.map((value) => (
              <button
                key={value}
                type="button"
                aria-pressed={filter === value}
                onClick={() => setFilter(value)}
                className={`rounded-md px-2.5 py-1 text-[11px] font-semibold tracking-wider uppercase ${
                  filter === value
                    ? "bg-[#004a87] text-white shadow-sm"
                    : "text-slate-600 hover:text-slate-900 dark:text-slate-300 dark:hover:text-slate-100"
                }`}
              >
                {value}
              </button>
            ))}
          </div>
          {toolbar}
        </div>
        <div className="flex flex-wrap items-center gap-x-5 gap-y-1 border-t border-slate-100 pt-2 dark:border-slate-800">
          <span className="text-xs font-bold text-[#004a87] dark:text-sky-400">
            {scanResults.scan_mode === "deep" ? "Deep Scan Engine" : "Quick Scan Engine"}
          </span>
          <Figure label="Analyzed" value={count(scanResults.total_files_scanned, "File")} />
          <Figure label="Duplicates" value={`${formatCount(scanResults.total_duplicates)} Found`} />
          <Figure
            label="Waste"
            value={formatBytes(scanResults.wasted_space)}
            className="text-red-600 dark:text-red-400"
          />
          <span className="ml-auto flex items-center gap-1.5 text-xs text-slate-500 dark:text-slate-400">
            <Layers size={14} />
            {count(filtered.length, "Result Cluster")}
          </span>
        </div>
        {props.origin && <p className="text-xs text-slate-500 italic dark:text-slate-400">{props.origin}</p>}
      </div>

      {stopped && !isScanning && (
        <p
          role="status"
          className="shrink-0 rounded-lg border border-yellow-300 bg-yellow-50 px-4 py-2 text-sm text-yellow-800 dark:border-yellow-800 dark:bg-yellow-950/40 dark:text-yellow-300"
        >
          {STOPPED_NOTICE}
        </p>
      )}

      {skipped && (
        <p
          role="status"
          className="shrink-0 rounded-lg border border-yellow-300 bg-yellow-50 px-4 py-2 text-sm text-yellow-800 dark:border-yellow-800 dark:bg-yellow-950/40 dark:text-yellow-300"
        >
          {skipped}
        </p>
      )}

      {messageLine}

      <div className="flex min-h-0 flex-1 gap-3">
        <section className="flex min-h-0 min-w-0 flex-1 flex-col rounded-xl border border-slate-200 bg-white shadow-sm dark:border-slate-700 dark:bg-slate-900">
          <header className="flex shrink-0 items-center gap-2 border-b border-slate-100 px-4 py-2.5 text-sm dark:border-slate-800">
            <Layers size={16} className="text-[#004a87] dark:text-sky-400" />
            <span className="font-semibold">Duplicate Clusters ({count(filtered.length, "group")})</span>
            {onTickAll && filtered.length > 0 && (
              <button
                type="button"
                onClick={() => onTickAll(filtered, !everyTicked)}
                className="ml-auto rounded-md px-2 py-0.5 text-xs font-medium text-[#004a87] hover:bg-sky-50 dark:text-sky-300 dark:hover:bg-slate-800"
              >
                {everyTicked ? "Deselect All" : "Select All"}
              </button>
            )}
            <span
              className={`${onTickAll && filtered.length > 0 ? "" : "ml-auto "}text-xs text-slate-500 dark:text-slate-400`}
            >
              {formatCount(selection.size)} Selected
            </span>
          </header>
          <div
            className="min-h-0 flex-1 overflow-y-auto"
            data-testid="results-list"
            onScroll={(event) => {
              // From the drawn limit, not the latest: scroll events before the next draw add one page.
              if (more && nearBottom(event.currentTarget)) setLimit(limit + PAGE_SIZE);
            }}
          >
            {filtered.length === 0 ? (
              isScanning ? (
                <Streaming />
              ) : (
                <p className="flex h-full items-center justify-center text-sm text-slate-500 dark:text-slate-400">
                  No duplicates found matching filter.
                </p>
              )
            ) : (
              <>
                {drawn.map((group) => {
                  const mark = keepOf?.(group.group_id) ?? null;
                  return (
                    <div
                      key={group.group_id}
                      data-testid="result-group"
                      className="border-b border-slate-100 dark:border-slate-800"
                    >
                      <div className="flex items-center bg-slate-50 px-4 py-1.5 text-[11px] font-semibold tracking-wider text-slate-600 dark:bg-slate-800/60 dark:text-slate-300">
                        <span data-testid="group-header">
                          {group.group_id.toUpperCase()} — {matchLabel(group.match_type)}
                        </span>
                        <span className="ml-auto flex items-center gap-3 font-normal">
                          {renderGroupStatus?.(group)}
                          {count(group.files.length, "file")}
                        </span>
                      </div>
                      {renderGroupNote?.(group)}
                      {keptFirst(group.files, mark?.fileId).map((file) => (
                        <FileRow
                          key={file.id}
                          file={file}
                          ticked={selection.has(file.id)}
                          locked={locked.get(file.id) ?? null}
                          keepBadge={mark?.fileId === file.id ? mark.badge : null}
                          keepDetail={mark?.fileId === file.id ? mark.detail : null}
                          onPreferFolder={onPreferFolder}
                          previewed={file.id === previewId}
                          tabStop={file.id === tabStop}
                          renderIcon={renderIcon}
                          onToggle={onToggle}
                          onPreview={setPreviewId}
                          onFocusRow={setActiveRow}
                        />
                      ))}
                    </div>
                  );
                })}
                {more && (
                  <button
                    type="button"
                    onClick={() => setLimit((value) => value + PAGE_SIZE)}
                    className="mx-auto my-3 block rounded-lg border border-slate-200 px-4 py-1.5 text-sm font-medium hover:bg-slate-50 dark:border-slate-700 dark:hover:bg-slate-800"
                  >
                    Load More Groups
                  </button>
                )}
              </>
            )}
          </div>
          {renderFooter?.({ filteredGroups: filtered })}
        </section>
        {preview && renderPreview && (
          <aside className="w-[240px] shrink-0">
            {renderPreview(preview.file, preview.matchType, () => setPreviewId(null))}
          </aside>
        )}
      </div>
    </div>
  );
}

import { ExternalLink, History, Inbox, RotateCcw, Trash, Trash2 } from "lucide-react";
import { memo, useMemo, useState } from "react";
import { MessageLine } from "@/components/MessageLine";
import { openExternal } from "@/components/openExternal";
import { Spinner } from "@/components/Spinner";
import type { DriveInfo, RemovalRecord } from "@/lib/bridge";
import {
  groupSessions,
  modeText,
  outcomeText,
  recycleBinOf,
  restorable,
  sessionSummary,
  type RemovalSession,
} from "./sessions";
import { HISTORY_LIMIT, useHistory } from "./useHistory";

export interface HistoryScreenProps {
  token: string;
  // The page's restore operation: brings the ids back and answers the message line's text (null
  // when its answer was dropped).
  onRestore: (ids: readonly string[]) => Promise<string | null>;
  isRestoring: boolean;
}

// Removals drawn at first and added by "Load More Removals"; files drawn per removal at first.
export const SESSION_PAGE = 20;
export const FILES_SHOWN = 50;

const when = (time: string) => {
  const date = new Date(time);
  return Number.isNaN(date.getTime()) ? time : date.toLocaleString();
};

const buttonClass =
  "inline-flex shrink-0 items-center gap-1.5 rounded-md border border-slate-300 bg-white px-2.5 py-1 text-xs font-medium text-slate-700 hover:bg-slate-50 disabled:cursor-not-allowed disabled:opacity-50 dark:border-slate-600 dark:bg-slate-800 dark:text-slate-200 dark:hover:bg-slate-700";

const outcomeClass: Record<RemovalRecord["outcome"], string> = {
  removed: "text-slate-500 dark:text-slate-400",
  failed: "text-red-600 dark:text-red-400",
  restored: "text-green-700 dark:text-green-400",
};

const FileLine = memo(function FileLine({
  record,
  canRestore,
  busy,
  onRestore,
}: {
  record: RemovalRecord;
  canRestore: boolean;
  busy: boolean;
  onRestore: (ids: readonly string[]) => void;
}) {
  return (
    <li data-testid="history-file" className="flex items-center gap-3 px-4 py-1.5">
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm" title={record.path}>
          {record.path || record.name}
        </div>
        <div className={`truncate text-[11px] ${outcomeClass[record.outcome]}`}>{outcomeText(record)}</div>
      </div>
      {canRestore && (
        <button
          type="button"
          aria-label={`Restore ${record.name}`}
          disabled={busy}
          onClick={() => onRestore([record.id])}
          className={buttonClass}
        >
          <RotateCcw size={12} />
          Restore
        </button>
      )}
    </li>
  );
});

function SessionCard({
  session,
  drive,
  busy,
  onRestore,
}: {
  session: RemovalSession;
  drive: DriveInfo | null;
  busy: boolean;
  onRestore: (ids: readonly string[]) => void;
}) {
  const [all, setAll] = useState(false);
  const restorableIds = useMemo(
    () => session.files.filter((record) => restorable(record, drive)).map((record) => record.id),
    [session, drive],
  );
  const binUrl = recycleBinOf(session, drive);
  const shown = all ? session.files : session.files.slice(0, FILES_SHOWN);
  const restoreSet = new Set(restorableIds);
  return (
    <section
      data-testid="history-session"
      aria-label={`${modeText(session.mode)}, ${when(session.time)}`}
      className="border-b border-slate-100 dark:border-slate-800"
    >
      <header className="flex flex-wrap items-center gap-x-3 gap-y-1 bg-slate-50 px-4 py-2 dark:bg-slate-800/60">
        {session.mode === "bin" ? (
          <Trash size={14} className="text-[#004a87] dark:text-sky-400" />
        ) : (
          <Trash2 size={14} className="text-red-600 dark:text-red-400" />
        )}
        <span className="text-sm font-semibold">{when(session.time)}</span>
        <span className="text-xs font-semibold tracking-wider text-slate-600 uppercase dark:text-slate-300">
          {modeText(session.mode)}
        </span>
        <span className="text-xs text-slate-600 dark:text-slate-300" data-testid="session-summary">
          {sessionSummary(session)}
        </span>
        <span className="ml-auto flex items-center gap-2">
          {restorableIds.length > 1 && (
            <button type="button" disabled={busy} onClick={() => onRestore(restorableIds)} className={buttonClass}>
              <RotateCcw size={12} />
              Restore All
            </button>
          )}
          {binUrl && (
            <button type="button" onClick={() => openExternal(binUrl)} className={buttonClass}>
              <ExternalLink size={12} />
              Open in OneDrive
            </button>
          )}
        </span>
      </header>
      <ul>
        {shown.map((record) => (
          <FileLine
            key={record.id}
            record={record}
            canRestore={restoreSet.has(record.id)}
            busy={busy}
            onRestore={onRestore}
          />
        ))}
      </ul>
      {shown.length < session.files.length && (
        <button
          type="button"
          onClick={() => setAll(true)}
          className="mx-4 mb-2 text-xs font-medium text-[#004a87] hover:underline dark:text-sky-400"
        >
          Show all {session.files.length} files
        </button>
      )}
    </section>
  );
}

// Past removals made on this computer, newest first, each with its files and what became of them;
// binned files of a personal drive can be restored, and a work drive's recycle bin opened.
export function HistoryScreen({ token, onRestore, isRestoring }: HistoryScreenProps) {
  const { records, drive, error, reload } = useHistory(token);
  const [message, setMessage] = useState<string | null>(null);
  const [limit, setLimit] = useState(SESSION_PAGE);
  const sessions = useMemo(() => groupSessions(records ?? []), [records]);

  const restore = async (ids: readonly string[]) => {
    setMessage(null);
    const text = await onRestore(ids);
    if (text !== null) setMessage(text);
    reload();
  };

  let body;
  if (error !== null) {
    body = (
      <p role="alert" className="p-6 text-sm text-red-700 dark:text-red-300">
        Could not read the removal history: {error}
      </p>
    );
  } else if (records === null) {
    body = (
      <div className="flex h-full items-center justify-center gap-2 text-sm text-slate-500 dark:text-slate-400">
        <Spinner size={18} className="text-[#004a87] dark:text-sky-400" />
        Loading history...
      </div>
    );
  } else if (sessions.length === 0) {
    body = (
      <div className="flex h-full flex-col items-center justify-center gap-3 text-slate-500 dark:text-slate-400">
        <Inbox size={40} />
        <p className="text-sm">Nothing removed yet.</p>
      </div>
    );
  } else {
    body = (
      <>
        {sessions.slice(0, limit).map((session) => (
          <SessionCard
            key={session.key}
            session={session}
            drive={drive}
            busy={isRestoring}
            onRestore={(ids) => void restore(ids)}
          />
        ))}
        {limit < sessions.length && (
          <button
            type="button"
            onClick={() => setLimit((value) => value + SESSION_PAGE)}
            className="mx-auto my-3 block rounded-lg border border-slate-200 px-4 py-1.5 text-sm font-medium hover:bg-slate-50 dark:border-slate-700 dark:hover:bg-slate-800"
          >
            Load More Removals
          </button>
        )}
        {records.length >= HISTORY_LIMIT && (
          <p className="px-4 py-3 text-xs text-slate-500 dark:text-slate-400">
            The latest {HISTORY_LIMIT.toLocaleString("en-US")} files are shown.
          </p>
        )}
      </>
    );
  }

  return (
    <div className="flex h-full flex-col gap-3">
      <div className="flex shrink-0 items-center gap-3 rounded-xl border border-slate-200 bg-white px-4 py-3 shadow-sm dark:border-slate-700 dark:bg-slate-900">
        <History size={20} className="text-[#004a87] dark:text-sky-400" />
        <div>
          <h2 className="text-base font-semibold">Removal History</h2>
          <p className="text-xs text-slate-500 dark:text-slate-400">
            Every removal made on this computer, the newest first.
          </p>
        </div>
        {isRestoring && <Spinner size={16} className="ml-auto text-[#004a87] dark:text-sky-400" />}
      </div>
      {message && <MessageLine text={message} onClear={() => setMessage(null)} />}
      <section
        data-testid="history-list"
        className="min-h-0 flex-1 overflow-y-auto rounded-xl border border-slate-200 bg-white shadow-sm dark:border-slate-700 dark:bg-slate-900"
      >
        {body}
      </section>
    </div>
  );
}

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { MessageLine } from "@/components/MessageLine";
import type { ScreenId } from "@/components/Sidebar";
import { SignInScreen, useSession, useSessionCheck } from "@/features/auth";
import {
  checkMessage,
  CleanupFooter,
  collectRemovalIds,
  ContentCheckLine,
  GroupProof,
  NotTheSame,
  proofRequest,
  provenRemoval,
  fileIdsOf,
  hasFolder,
  KeepRulesButton,
  keepPlan,
  failureLines,
  selectionOf,
  sizesOf,
  undoAction,
  useKeepRules,
  useRemoval,
  useContentCheck,
  useContentSettings,
  useRestore,
  useSelectionOverrides,
} from "@/features/cleanup";
import { DashboardScreen, SessionExpiredDialog, storedResultMark, useLastScan } from "@/features/dashboard";
import { FolderScreen, WHOLE_DRIVE } from "@/features/folders";
import { HistoryScreen } from "@/features/history";
import { FileIcon, fileKind, PreviewPanel, type ResolveDownloadUrl } from "@/features/preview";
import { ResultsScreen, type ResultsView } from "@/features/results";
import { isProven, useScanner, type ScanMode } from "@/features/scan";
import { invoke, type AccountType, type DuplicateGroup, type OneDriveFile, type OneDriveItem } from "@/lib/bridge";
import { readableFolder, readablePath } from "@/lib/format/path";
import { ThemeProvider } from "@/lib/theme";
import { AppLayout } from "./AppLayout";

// The pieces the screens draw through props, so that no feature reaches into another.
const folderIcon = (item: OneDriveItem, size: number) => (
  <FileIcon name={item.name} mimeType={item.mime_type} isFolder={item.is_folder} variant="folder" size={size} />
);
const folderPreview = (item: OneDriveItem, close: () => void) => (
  <PreviewPanel variant="folder" item={item} onClose={close} />
);
const resultIcon = (file: OneDriveFile, size: number) => (
  <FileIcon name={file.name} mimeType={file.mime_type} variant="results" size={size} />
);
// A result kept from an earlier scan carries no download address; the panel asks for one.
const resultPreviewWith =
  (resolve: ResolveDownloadUrl | undefined) => (file: OneDriveFile, matchType: string, close: () => void) => (
    <PreviewPanel
      variant="results"
      item={{ ...file, match_type: matchType }}
      onClose={close}
      resolveDownloadUrl={resolve}
    />
  );
const resultKind = (mimeType: string, name: string) => fileKind(mimeType, name, "results");

const NONE: ReadonlySet<string> = new Set();
const NO_GROUPS: DuplicateGroup[] = [];

// Owns what outlives a screen: the sign-in, the current scan's results and the flags of running work.
export function AppRoot() {
  const session = useSession();
  const { login, logout, renew } = session;
  const scanner = useScanner();
  const { start, cancel, show, signOut, scanResults, isScanning } = scanner;
  const [chosenScreen, setChosenScreen] = useState<ScreenId | null>(null);
  const token = session.accessToken;
  const resultPreview = useMemo(
    () => resultPreviewWith(token ? (fileId: string) => invoke("get_download_url", { token, fileId }) : undefined),
    [token],
  );

  // The user's own ticks over the automatic ones; they outlive the results screen until a new
  // scan starts or the user signs out.
  const { overrides, setTicked, reset: resetTicks } = useSelectionOverrides();
  // Keyed on the groups alone: a progress event changes the result's file count many times a
  // second and must not recompute the ticks of every file.
  const groups = scanResults?.duplicate_groups ?? NO_GROUPS;
  // The ids a removal has sent are unticked from the click until the core answers; those it
  // could not remove then come back as they were.
  const [sending, setSending] = useState<ReadonlySet<string>>(NONE);
  // The keep rules choose each group's kept copy; the ticks follow them, and the user's own.
  const { rules: keepRules, setRules: setKeepRules, preferFolders } = useKeepRules();
  const plan = useMemo(() => keepPlan(groups, keepRules), [groups, keepRules]);
  // The ids being sent are drawn unticked; the rule that a group keeps a copy is applied with
  // them ticked, so that a copy the user ticked too (Select All) is not drawn ticked meanwhile.
  const { selected, locked } = useMemo(() => {
    const ticks = selectionOf(groups, plan, overrides);
    if (sending.size === 0) return ticks;
    const shown = new Set(ticks.selected);
    sending.forEach((id) => shown.delete(id));
    return { selected: shown, locked: ticks.locked };
  }, [groups, plan, overrides, sending]);
  const onToggle = useCallback(
    (id: string) => {
      if (selected.has(id)) setTicked(id, false);
      else if (!locked.has(id)) setTicked(id, true);
    },
    [selected, locked, setTicked],
  );
  const keepOf = useCallback(
    (groupId: string) => {
      const choice = plan.get(groupId);
      return choice ? { fileId: choice.kept.id, badge: choice.badge, detail: choice.detail } : null;
    },
    [plan],
  );
  // Stable, so that the memoised rows of the results are not drawn again on every progress event.
  const onTickAll = useCallback(
    (shown: DuplicateGroup[], value: boolean) => setTicked(fileIdsOf(shown), value),
    [setTicked],
  );
  const onPreferFolder = useCallback(
    (file: OneDriveFile) => preferFolders([readableFolder(file.path, file.name)]),
    [preferFolders],
  );

  // Only the ids the core reports removed leave the results, and they stay out of later merges;
  // those it restores (by "Undo" or from the history) go back into their groups.
  const { isRestoring, restore, forget: forgetRestore } = useRestore({ token, onRestored: scanner.restored });

  // A removal first proves what it removes: the content check splits groups whose files differ
  // (the scanner's `contentChecked`), and only files still ticked and proven the same as a copy
  // that stays are sent. The core judges again.
  const contentCheck = useContentCheck({ token, onChecked: scanner.contentChecked });
  const { run: runCheck, forget: forgetCheck } = contentCheck;
  const contentSettings = useContentSettings();
  const { latest } = scanner;
  // The rules, ticks and setting as they are when a check ends, not when the removal began.
  const now = useRef({ keepRules, overrides, trust: contentSettings.trustQuickXor === true });
  useEffect(() => {
    now.current = { keepRules, overrides, trust: contentSettings.trustQuickXor === true };
  }, [keepRules, overrides, contentSettings.trustQuickXor]);
  const prove = useCallback(
    async (ids: readonly string[]) => {
      const before = latest();
      const shown = before.scanResults?.duplicate_groups ?? NO_GROUPS;
      const keeps = keepPlan(shown, now.current.keepRules);
      const request = proofRequest(
        shown,
        ids,
        (groupId) => keeps.get(groupId)?.kept.id,
        (groupId) => before.proof.get(groupId)?.same,
        now.current.trust,
      );
      if (request.needed.length === 0) return { send: [...ids], refused: [] };
      const answer = await runCheck(request.verify);
      if (!answer || answer.cancelled) return null;
      const after = latest().scanResults?.duplicate_groups ?? NO_GROUPS;
      const ticked = selectionOf(after, keepPlan(after, now.current.keepRules), now.current.overrides).selected;
      return provenRemoval(ids, request.needed, answer.groups, after, ticked);
    },
    [latest, runCheck],
  );
  const removal = useRemoval({ token, onRemoved: scanner.removed, restore, prove });
  const { isDeleting, deleteResult, failures, setDeleteResult, onDelete, forget } = removal;
  const isChecking = contentCheck.running !== null;
  const isProcessing = isScanning || isDeleting || isRestoring || isChecking;

  // "Check Content" on one group: every file of it, its outcome on the message line.
  const checkGroup = useCallback(
    async (groupId: string) => {
      const group = latest().scanResults?.duplicate_groups.find((g) => g.group_id === groupId);
      if (!group) return;
      const names = new Map(group.files.map((file) => [file.id, file.name]));
      setDeleteResult(null);
      try {
        const answer = await runCheck(
          group.files.map((file) => file.id),
          groupId,
        );
        if (answer) setDeleteResult(checkMessage(answer, (id) => names.get(id) ?? id));
      } catch (error) {
        console.error("Content check failed:", error);
        setDeleteResult(`Error: ${error instanceof Error ? error.message : String(error)}`);
      }
    },
    [latest, runCheck, setDeleteResult],
  );
  const proof = scanner.proof;
  const checkingGroup = contentCheck.running?.groupId ?? null;
  const groupsById = useMemo(() => new Map(groups.map((g) => [g.group_id, g])), [groups]);
  const renderGroupStatus = useCallback(
    (shownGroup: DuplicateGroup) => {
      // Proven means every file of the group, also those the filter hides.
      const whole = groupsById.get(shownGroup.group_id) ?? shownGroup;
      return (
        <GroupProof
          proven={isProven(whole, proof)}
          checking={checkingGroup === shownGroup.group_id}
          disabled={isProcessing}
          onCheck={() => void checkGroup(shownGroup.group_id)}
        />
      );
    },
    [groupsById, proof, checkingGroup, isProcessing, checkGroup],
  );
  const renderGroupNote = useCallback(
    (shownGroup: DuplicateGroup) => {
      const differs = proof.get(shownGroup.group_id)?.differs ?? [];
      return differs.length > 0 ? <NotTheSame names={differs} /> : null;
    },
    [proof],
  );
  // The names of the files a removal sent, for its failure lines once their group is gone.
  const [sentNames, setSentNames] = useState<ReadonlyMap<string, string>>(new Map());
  const remove = useCallback(
    async (permanent: boolean, ids: readonly string[]) => {
      setSending(new Set(ids));
      const wanted = new Set(ids);
      setSentNames(new Map(groups.flatMap((g) => g.files.filter((f) => wanted.has(f.id)).map((f) => [f.id, f.name]))));
      try {
        await onDelete(permanent, ids, sizesOf(groups, ids));
      } finally {
        setSending(NONE);
      }
    },
    [onDelete, groups],
  );

  // The drive's last whole-drive scan, kept by the core with the drive's index. A whole-drive scan
  // stores a new one: the line is asked for again when such a scan ends.
  const lastScan = useLastScan(token);
  const { ask: askLastScan, open: openLastScan, forget: forgetLastScan } = lastScan;
  const wholeDriveScan = useRef(false);
  useEffect(() => {
    if (isScanning || !wholeDriveScan.current) return;
    wholeDriveScan.current = false;
    if (token) askLastScan(token);
  }, [isScanning, token, askLastScan]);

  // A scan that failed as unauthorized, or could not read folders, may mean the sign-in expired.
  const sessionCheck = useSessionCheck(token, renew, scanner.sessionSuspect);
  const { clear: clearLost } = sessionCheck;

  // Until the sign-in store has been read no screen is drawn; then the first one follows from it.
  const currentScreen: ScreenId | null =
    chosenScreen ?? (session.ready ? (session.accessToken ? "home" : "auth") : null);

  const onLogin = useCallback(
    (accessToken: string, accountType: AccountType, refreshToken: string | null) => {
      login(accessToken, accountType, refreshToken);
      setChosenScreen("home");
    },
    [login],
  );

  // Every way out (the sidebar, the expired-session dialog) stops a running scan first.
  const onLogout = useCallback(() => {
    clearLost();
    signOut();
    forget();
    forgetCheck();
    forgetRestore();
    resetTicks();
    logout();
    setChosenScreen("auth");
  }, [logout, signOut, forget, forgetCheck, forgetRestore, resetTicks, clearLost]);

  const onStartScan = useCallback(
    (mode: ScanMode, ids: string[]) => {
      if (!start(mode, token, ids)) return;
      wholeDriveScan.current = ids.length === 1 && ids[0] === WHOLE_DRIVE;
      resetTicks();
      // A line about the last removal or report would read as news about this scan.
      setDeleteResult(null);
      setChosenScreen("results");
    },
    [start, token, resetTicks, setDeleteResult],
  );

  // The stored result goes where a finished scan's answer goes, with the same ticks and screen.
  const onShowStored = useCallback(async () => {
    if (!token) return;
    let opened;
    try {
      opened = await openLastScan(token);
    } catch (error) {
      console.error("Failed to open the last scan:", error);
      window.alert(`Failed to open the last scan: ${error instanceof Error ? error.message : String(error)}`);
      return;
    }
    if (!opened?.result || !show(opened.result, opened.scanned_at)) return;
    resetTicks();
    setDeleteResult(null);
    setChosenScreen("results");
  }, [token, openLastScan, show, resetTicks, setDeleteResult]);

  let screen = null;
  if (currentScreen === "auth") {
    screen = <SignInScreen onLogin={onLogin} />;
  } else if (currentScreen === "home" && token) {
    screen = (
      <DashboardScreen
        navigate={setChosenScreen}
        token={token}
        accountType={session.accountType}
        onLogout={onLogout}
        onRenew={renew}
        lastScan={lastScan.last}
        onDriveLoaded={askLastScan}
        onShowResults={() => void onShowStored()}
        showResultsDisabled={isProcessing || lastScan.opening}
      />
    );
  } else if (currentScreen === "scan" && token) {
    screen = (
      <FolderScreen
        navigate={setChosenScreen}
        token={token}
        isScanning={isScanning}
        isCancelling={scanner.isCancelling}
        activeScanMode={scanner.activeScanMode}
        scanProgress={scanner.scanProgress}
        onStartScan={onStartScan}
        onCancelScan={cancel}
        renderIcon={folderIcon}
        renderPreview={folderPreview}
        onPreferFolders={(folders) => preferFolders(folders.map((item) => readablePath(item.path, item.name)))}
        isPreferred={(item) => item.is_folder && hasFolder(keepRules.folders, readablePath(item.path, item.name))}
      />
    );
  } else if (currentScreen === "results" && token) {
    screen = (
      <ResultsScreen
        navigate={setChosenScreen}
        scanResults={scanResults}
        isScanning={isScanning}
        scanProgress={scanner.scanProgress}
        isCancelling={scanner.isCancelling}
        stopped={scanner.stopped}
        onCancelScan={cancel}
        kindOf={resultKind}
        selection={selected}
        onToggle={onToggle}
        locked={locked}
        keepOf={keepOf}
        onTickAll={onTickAll}
        onPreferFolder={onPreferFolder}
        toolbar={<KeepRulesButton rules={keepRules} groups={groups} overrides={overrides} onApply={setKeepRules} />}
        origin={scanner.shownFrom === null ? undefined : storedResultMark(scanner.shownFrom)}
        renderIcon={resultIcon}
        renderPreview={resultPreview}
        activity={
          contentCheck.running && <ContentCheckLine run={contentCheck.running} onCancel={contentCheck.cancel} />
        }
        renderGroupStatus={renderGroupStatus}
        renderGroupNote={renderGroupNote}
        messageLine={
          deleteResult && (
            <MessageLine
              text={deleteResult}
              details={failureLines(failures, scanResults, undefined, sentNames)}
              action={undoAction(removal)}
              onClear={() => setDeleteResult(null)}
            />
          )
        }
        renderFooter={({ filteredGroups }: ResultsView) => (
          <CleanupFooter
            scanResults={scanResults}
            removableIds={collectRemovalIds(filteredGroups, selected)}
            isDeleting={isDeleting || isRestoring || isChecking}
            onDelete={(permanent, ids) => void remove(permanent, ids)}
            setDeleteResult={setDeleteResult}
          />
        )}
      />
    );
  } else if (currentScreen === "history" && token) {
    screen = <HistoryScreen token={token} onRestore={restore} isRestoring={isRestoring} />;
  }

  return (
    <AppLayout
      currentScreen={currentScreen}
      navigate={setChosenScreen}
      onLogout={onLogout}
      isProcessing={isProcessing}
      driveData={token ? { onForget: () => forgetLastScan(token), disabled: isProcessing } : undefined}
      contentTrust={
        token
          ? {
              trustQuickXor: contentSettings.trustQuickXor,
              saving: contentSettings.saving,
              failure: contentSettings.failure,
              onChange: (value) => void contentSettings.setTrustQuickXor(value),
              disabled: isDeleting || isChecking,
            }
          : undefined
      }
    >
      {screen && (
        <div key={currentScreen} className="dw-screen-in h-full">
          {screen}
        </div>
      )}
      <SessionExpiredDialog isOpen={sessionCheck.lost} onLogout={onLogout} />
    </AppLayout>
  );
}

export function App() {
  return (
    <ThemeProvider>
      <AppRoot />
    </ThemeProvider>
  );
}

import { useCallback, useMemo, useState } from "react";
import type { ScreenId } from "@/components/Sidebar";
import { SignInScreen, useSession } from "@/features/auth";
import { DashboardScreen } from "@/features/dashboard";
import { FolderScreen } from "@/features/folders";
import { FileIcon, fileKind, PreviewPanel } from "@/features/preview";
import { ResultsScreen } from "@/features/results";
import { useScanner, type ScanMode } from "@/features/scan";
import type { AccountType, OneDriveFile, OneDriveItem } from "@/lib/bridge";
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
const resultPreview = (file: OneDriveFile, matchType: string, close: () => void) => (
  <PreviewPanel variant="results" item={{ ...file, match_type: matchType }} onClose={close} />
);
const resultKind = (mimeType: string, name: string) => fileKind(mimeType, name, "results");

// Owns what outlives a screen: the sign-in, the current scan's results and the flags of running work.
export function AppRoot() {
  const session = useSession();
  const { login, logout, renew } = session;
  const scanner = useScanner();
  const { start, cancel, signOut, scanResults, isScanning } = scanner;
  const [chosenScreen, setChosenScreen] = useState<ScreenId | null>(null);
  // Set by the removal commands (results screen).
  const [isDeleting] = useState(false);
  const isProcessing = isScanning || isDeleting;

  // Ticks the user changed by hand, over the automatic rule (every file but each group's first).
  const [overrides, setOverrides] = useState<ReadonlyMap<string, boolean>>(new Map());
  const selection = useMemo(() => {
    const ticked = new Set<string>();
    for (const group of scanResults?.duplicate_groups ?? []) {
      const keep = group.files[0]?.id;
      group.files.forEach((file, index) => {
        if (file.id === keep) return;
        if (overrides.get(file.id) ?? index > 0) ticked.add(file.id);
      });
    }
    return ticked;
  }, [scanResults, overrides]);
  const onToggle = useCallback(
    (id: string) => setOverrides((current) => new Map(current).set(id, !selection.has(id))),
    [selection],
  );

  // Until the sign-in store has been read no screen is drawn; then the first one follows from it.
  const currentScreen: ScreenId | null =
    chosenScreen ?? (session.ready ? (session.accessToken ? "home" : "auth") : null);
  const token = session.accessToken;

  const onLogin = useCallback(
    (accessToken: string, accountType: AccountType, refreshToken: string | null) => {
      login(accessToken, accountType, refreshToken);
      setChosenScreen("home");
    },
    [login],
  );

  // Every way out (the sidebar, the expired-session dialog) stops a running scan first.
  const onLogout = useCallback(() => {
    signOut();
    setOverrides(new Map());
    logout();
    setChosenScreen("auth");
  }, [logout, signOut]);

  const onStartScan = useCallback(
    (mode: ScanMode, ids: string[]) => {
      if (!start(mode, token, ids)) return;
      setOverrides(new Map());
      setChosenScreen("results");
    },
    [start, token],
  );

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
        onCancelScan={cancel}
        kindOf={resultKind}
        selection={selection}
        onToggle={onToggle}
        renderIcon={resultIcon}
        renderPreview={resultPreview}
      />
    );
  }

  return (
    <AppLayout currentScreen={currentScreen} navigate={setChosenScreen} onLogout={onLogout} isProcessing={isProcessing}>
      {screen && (
        <div key={currentScreen} className="dw-screen-in h-full">
          {screen}
        </div>
      )}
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

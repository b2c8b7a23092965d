import { useCallback, useState } from "react";
import type { ScreenId } from "@/components/Sidebar";
import { SignInScreen, useSession } from "@/features/auth";
import { DashboardScreen } from "@/features/dashboard";
import type { AccountType, ScanResult } from "@/lib/bridge";
import { ThemeProvider } from "@/lib/theme";
import { AppLayout } from "./AppLayout";

// Owns what outlives a screen: the sign-in, the current scan's results and the flags of running work.
export function AppRoot() {
  const session = useSession();
  const { login, logout, renew } = session;
  const [chosenScreen, setChosenScreen] = useState<ScreenId | null>(null);
  const [, setScanResults] = useState<ScanResult | null>(null);
  // Set by the scan and removal commands (folder and results screens).
  const [isScanning] = useState(false);
  const [isDeleting] = useState(false);
  const isProcessing = isScanning || isDeleting;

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

  const onLogout = useCallback(() => {
    logout();
    setScanResults(null);
    setChosenScreen("auth");
  }, [logout]);

  const token = session.accessToken;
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

import { useEffect, useState, type ReactNode } from "react";
import onedriveUrl from "@/assets/onedrive.svg";
import { AboutDialog } from "@/components/AboutDialog";
import type { ContentTrustProps } from "@/components/ContentTrustSetting";
import type { DriveDataProps } from "@/components/DriveDataSection";
import { ExitDialog } from "@/components/ExitDialog";
import { openExternal } from "@/components/openExternal";
import { Sidebar, type ScreenId } from "@/components/Sidebar";
import { StatusBar } from "@/components/StatusBar";
import { INITIAL_STATUS, type StatusInfo } from "@/components/status";
import { TitleBar } from "@/components/TitleBar";
import { UserGuideDialog } from "@/components/UserGuideDialog";
import { invoke, isDemo, openUrl } from "@/lib/bridge";
import { settings } from "@/lib/settings/settings";

interface AppLayoutProps {
  currentScreen: ScreenId | null;
  navigate: (screen: ScreenId) => void;
  onLogout: () => void;
  isProcessing: boolean;
  // While signed in: the signed-in drive's local data, offered in the user guide.
  driveData?: DriveDataProps;
  // While signed in: whether removals trust quickXorHash, offered in the user guide.
  contentTrust?: ContentTrustProps;
  children: ReactNode;
}

// The frame around every screen: title bar, sidebar, main area, status bar, and the dialogs that
// live as long as the page.
export function AppLayout({
  currentScreen,
  navigate,
  onLogout,
  isProcessing,
  driveData,
  contentTrust,
  children,
}: AppLayoutProps) {
  const [status, setStatus] = useState<StatusInfo>(INITIAL_STATUS);
  const [exitOpen, setExitOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [guideOpen, setGuideOpen] = useState(false);

  useEffect(() => {
    invoke("get_app_info").then(
      (info) => setStatus((s) => ({ ...s, status: info.status, dbVersion: info.version, engine: info.engine })),
      (error: unknown) => console.error("Failed to fetch app info:", error),
    );
    invoke("get_region").then(
      (region) => setStatus((s) => ({ ...s, region })),
      (error: unknown) => {
        console.error("Failed to fetch region:", error);
        setStatus((s) => ({ ...s, region: "Global" }));
      },
    );
  }, []);

  const exit = async () => {
    try {
      await openUrl(settings.productPageUrl);
    } catch (error) {
      console.error("Failed to open the product page:", error);
    }
    invoke("exit_app").catch((error: unknown) => console.error("exit_app failed:", error));
  };

  const signedInScreen = currentScreen !== null && currentScreen !== "auth";

  return (
    <div className="flex h-full flex-col overflow-hidden rounded-md bg-slate-50 text-slate-800 dark:bg-slate-950 dark:text-slate-100">
      <TitleBar
        demo={isDemo()}
        onClose={() => setExitOpen(true)}
        onInfo={() => setAboutOpen(true)}
        onHelp={() => setGuideOpen(true)}
        onGuide={() => openExternal(settings.onlineGuideUrl)}
      />
      <div className="flex min-h-0 flex-1">
        {signedInScreen && (
          <Sidebar currentScreen={currentScreen} navigate={navigate} onLogout={onLogout} isProcessing={isProcessing} />
        )}
        <main className="relative min-w-0 flex-1 p-3">
          {signedInScreen && (
            <div
              className="pointer-events-none absolute top-1/2 right-1 z-20 flex -translate-y-1/2 flex-col items-center gap-2 opacity-20 dark:opacity-25"
              aria-hidden="true"
            >
              <img src={onedriveUrl} alt="" className="w-6" />
              {/* Drawn, not written: a faint mark, not text to be read. */}
              <svg width="12" height="170" className="fill-slate-500 dark:fill-slate-400">
                <text
                  transform="translate(6 0) rotate(90)"
                  fontSize="9"
                  fontWeight="600"
                  letterSpacing="2.7"
                  dominantBaseline="central"
                >
                  ONEDRIVE ECOSYSTEM
                </text>
              </svg>
            </div>
          )}
          <div className="relative z-10 h-full">{children}</div>
        </main>
      </div>
      <StatusBar info={status} />
      <ExitDialog isOpen={exitOpen} onStay={() => setExitOpen(false)} onExit={() => void exit()} />
      <AboutDialog isOpen={aboutOpen} onClose={() => setAboutOpen(false)} />
      <UserGuideDialog
        isOpen={guideOpen}
        onClose={() => setGuideOpen(false)}
        driveData={driveData}
        contentTrust={contentTrust}
      />
    </div>
  );
}

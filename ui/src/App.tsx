import { Activity, KeyRound } from "lucide-react";
import { useEffect, useState } from "react";
import { invoke, isDemo, listen } from "./bridge";
import { TitleBar } from "./TitleBar";

interface AppInfo {
  version: string;
  engine: string;
  status: string;
}

const STATUS_COLOURS: Record<string, string> = { OPTIMAL: "text-green-600", DEGRADED: "text-yellow-600" };

export default function App() {
  const [info, setInfo] = useState<AppInfo>({ version: "v2.0.1", engine: "Corv", status: "OPTIMAL" });
  const [lastCode, setLastCode] = useState<string | null>(null);
  const [exitOpen, setExitOpen] = useState(false);
  const demo = isDemo();

  useEffect(() => {
    invoke<AppInfo>("get_app_info")
      .then(setInfo)
      .catch((error: unknown) => console.error("Failed to fetch app info:", error));
  }, []);

  useEffect(() => listen<string>("auth-callback", (code) => setLastCode(code)), []);

  const exit = () => {
    invoke<null>("exit_app").catch((error: unknown) => console.error("exit_app failed:", error));
  };

  return (
    <div className="flex h-full flex-col overflow-hidden rounded-md bg-slate-50 text-slate-800 dark:bg-slate-900 dark:text-slate-100">
      <TitleBar demo={demo} onClose={() => setExitOpen(true)} />
      <main className="flex flex-1 items-center justify-center p-3">
        <section className="w-[28rem] rounded-xl border border-slate-200 bg-white p-6 shadow-sm">
          <div className="mb-2 flex items-center gap-2 text-[#004a87]">
            <KeyRound size={18} />
            <h1 className="text-base font-semibold">Sign-in</h1>
          </div>
          <p className="text-sm text-slate-600">
            {lastCode === null ? "Waiting for a sign-in callback." : "Sign-in code received:"}
          </p>
          {lastCode !== null && (
            <p data-testid="auth-code" className="mt-2 rounded bg-slate-100 px-3 py-2 font-mono text-sm break-all">
              {lastCode}
            </p>
          )}
        </section>
      </main>
      <footer className="flex h-6 shrink-0 items-center justify-between border-t border-slate-200 bg-white px-3 text-[10px] tracking-wide text-slate-500">
        <div className="flex items-center gap-4">
          <span className={`flex items-center gap-1 ${STATUS_COLOURS[info.status] ?? "text-red-600"}`}>
            <Activity size={12} className="animate-pulse" />
            SYSTEM STATUS: {info.status}
          </span>
          <span>DB VERSION: {info.version}</span>
          {demo && <span className="font-bold text-amber-600">DEMO MODE: sample drive, no Microsoft account</span>}
        </div>
        <div className="flex items-center gap-3">
          <span>Engine: {info.engine}</span>
          <span>Corvane</span>
        </div>
      </footer>
      {exitOpen && (
        <div className="fixed inset-0 flex items-center justify-center bg-black/50 backdrop-blur-sm">
          <div role="dialog" className="w-[340px] rounded-xl bg-white p-6 text-slate-800 shadow-xl">
            <h2 className="mb-1 text-lg font-semibold">Close Application?</h2>
            <p className="mb-5 text-sm text-slate-600">Are you sure you want to exit Dupewise?</p>
            <div className="flex justify-end gap-2">
              <button
                type="button"
                autoFocus
                className="rounded-md border border-slate-300 px-4 py-1.5 text-sm hover:bg-slate-100"
                onClick={() => setExitOpen(false)}
              >
                No, Stay
              </button>
              <button
                type="button"
                className="rounded-md bg-[#E81123] px-4 py-1.5 text-sm text-white hover:bg-[#c50f1f]"
                onClick={exit}
              >
                Yes, Exit
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}

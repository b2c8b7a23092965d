import { Briefcase, ChevronRight, User } from "lucide-react";
import { useEffect, useState } from "react";
import onedriveUrl from "@/assets/onedrive.svg";
import { Spinner } from "@/components/Spinner";
import { invoke, listen, openUrl, type AccountType } from "@/lib/bridge";
import { callbackErrorText, exchangeFailureText } from "./signInFailure";
import { SetupNotice } from "./SetupNotice";

interface SignInScreenProps {
  onLogin: (accessToken: string, accountType: AccountType, refreshToken: string | null) => void;
}

const textOf = (failure: unknown, fallback: string) => (typeof failure === "string" ? failure : fallback);

export function SignInScreen({ onLogin }: SignInScreenProps) {
  const [waiting, setWaiting] = useState(false);
  const [accountType, setAccountType] = useState<AccountType | "">("");
  const [error, setError] = useState<string | null>(null);
  const [setupOpen, setSetupOpen] = useState(false);

  const start = async (type: AccountType) => {
    setError(null);
    setAccountType(type);
    setWaiting(true);
    try {
      const url = await invoke("get_auth_url", { accountType: type });
      await openUrl(url);
    } catch (failure) {
      setError(textOf(failure, "Failed to start authentication."));
      setWaiting(false);
    }
  };

  useEffect(
    () =>
      listen("auth-callback", (code) => {
        if (!code || !waiting || accountType === "") return;
        setError(null);
        invoke("exchange_code", { code, accountType })
          .then((tokens) => {
            if (tokens.access_token) onLogin(tokens.access_token, accountType, tokens.refresh_token);
          })
          .catch((failure: unknown) => {
            // The whole answer, trace ids included, is for the console; the screen shows its description.
            console.error("Sign-in failed:", failure);
            setError(exchangeFailureText(failure));
            setWaiting(false);
          });
      }),
    [waiting, accountType, onLogin],
  );

  // The browser came back without a code: cancelled by the user, or refused.
  useEffect(
    () =>
      listen("auth-error", (payload) => {
        if (!waiting) return;
        console.error("Sign-in failed:", payload);
        setError(callbackErrorText(payload));
        setWaiting(false);
        setAccountType("");
      }),
    [waiting],
  );

  // The end of a wait (Cancel, a failure, leaving the screen) closes the core's loopback listener at
  // once; after a code it has closed already, and the call changes nothing.
  useEffect(() => {
    if (!waiting) return;
    return () => {
      invoke("cancel_sign_in", {}).catch((failure: unknown) => console.error("Failed to cancel the sign-in:", failure));
    };
  }, [waiting]);

  const cancel = () => {
    setWaiting(false);
    setAccountType("");
  };

  return (
    <div className="relative flex h-full flex-col overflow-hidden rounded-2xl border border-slate-200 bg-white shadow-sm dark:border-slate-700 dark:bg-slate-900">
      <div className="relative flex shrink-0 flex-col items-center gap-3 overflow-hidden border-b border-slate-100 px-6 py-7 dark:border-slate-800">
        <img
          src={onedriveUrl}
          alt=""
          className="pointer-events-none absolute -top-8 -right-10 w-80 rotate-[-18deg] opacity-[0.06]"
        />
        <img src={onedriveUrl} alt="OneDrive" className="h-10" />
        <h1 className="text-xs font-semibold tracking-[0.3em] text-slate-600 uppercase dark:text-slate-300">
          Advanced Dupewise Management
        </h1>
      </div>
      <SetupNotice open={setupOpen} onOpenChange={setSetupOpen} />
      {error && (
        <div
          role="alert"
          className="mx-6 mt-4 rounded-lg border border-red-200 bg-red-50 px-4 py-3 text-sm text-red-700 dark:border-red-900 dark:bg-red-950/50 dark:text-red-300"
        >
          {error}
        </div>
      )}
      {waiting ? (
        <div className="flex flex-1 flex-col items-center justify-center gap-3 px-6 text-center">
          <Spinner className="text-[#005a9e] dark:text-sky-400" />
          <h2 className="text-lg font-semibold text-slate-800 dark:text-slate-100">Authenticating with Microsoft</h2>
          <p className="max-w-sm text-sm text-slate-600 dark:text-slate-300">
            Please complete the sign-in in your browser. This window will update automatically.
          </p>
          <button
            type="button"
            onClick={cancel}
            className="text-sm font-medium text-red-600 underline hover:text-red-700 dark:text-red-400 dark:hover:text-red-300"
          >
            Cancel
          </button>
        </div>
      ) : setupOpen ? null : (
        <div className="grid flex-1 grid-cols-2 divide-x divide-slate-100 dark:divide-slate-800">
          <section className="flex flex-col items-center justify-center gap-4 p-8 text-center transition-colors hover:bg-blue-50/60 dark:hover:bg-blue-950/30">
            <div className="flex h-14 w-14 items-center justify-center rounded-full bg-blue-100 text-blue-600 dark:bg-blue-950 dark:text-blue-400">
              <User size={28} />
            </div>
            <h2 className="text-lg font-semibold text-blue-600 dark:text-blue-400">Personal Workspace</h2>
            <button
              type="button"
              onClick={() => void start("personal")}
              className="inline-flex items-center gap-1 rounded-lg bg-blue-600 px-5 py-2 text-sm font-medium text-white hover:bg-blue-700"
            >
              Sign In Personal
              <ChevronRight size={16} />
            </button>
            <p className="max-w-xs text-sm text-slate-600 dark:text-slate-300">
              Use your personal Outlook, Hotmail or Live account to scan your OneDrive.
            </p>
          </section>
          <section className="flex flex-col items-center justify-center gap-4 p-8 text-center transition-colors hover:bg-indigo-50/60 dark:hover:bg-indigo-950/30">
            <div className="flex h-14 w-14 items-center justify-center rounded-full bg-indigo-100 text-indigo-600 dark:bg-indigo-950 dark:text-indigo-400">
              <Briefcase size={28} />
            </div>
            <h2 className="text-lg font-semibold text-indigo-600 dark:text-indigo-400">Business Workspace</h2>
            <button
              type="button"
              onClick={() => void start("business")}
              className="inline-flex items-center gap-1 rounded-lg bg-indigo-600 px-5 py-2 text-sm font-medium text-white hover:bg-indigo-700"
            >
              Sign In Business
              <ChevronRight size={16} />
            </button>
            <p className="max-w-xs text-sm text-slate-600 dark:text-slate-300">
              Authenticate via SharePoint or Office 365 Enterprise for organization-wide scanning.
            </p>
          </section>
        </div>
      )}
    </div>
  );
}

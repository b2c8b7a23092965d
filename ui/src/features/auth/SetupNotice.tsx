import { Check, ChevronDown, ChevronUp, Copy, ExternalLink, PlayCircle, Settings } from "lucide-react";
import { useEffect, useId, useState, type ReactNode } from "react";
import { invoke, openUrl, type SignInSetup } from "@/lib/bridge";
import { copyText, isGuid, NOT_A_GUID, REGISTRATION } from "./setup";

const textOf = (failure: unknown, fallback: string) => (typeof failure === "string" ? failure : fallback);

// A value to enter in Microsoft's registration form, with its own "Copy" button.
function CopyValue({ value }: { value: string }) {
  const [state, setState] = useState<"idle" | "copied" | "failed">("idle");
  useEffect(() => {
    if (state === "idle") return;
    const timer = setTimeout(() => setState("idle"), 2000);
    return () => clearTimeout(timer);
  }, [state]);
  const copy = () => {
    void copyText(value).then((copied) => setState(copied ? "copied" : "failed"));
  };
  return (
    <span className="inline-flex items-center gap-1 align-middle">
      <code className="rounded bg-white px-1.5 py-0.5 font-mono text-xs text-slate-800 select-text dark:bg-slate-900 dark:text-slate-100">
        {value}
      </code>
      <button
        type="button"
        onClick={copy}
        aria-label={`Copy ${value}`}
        className="inline-flex items-center gap-1 rounded border border-amber-300 px-1.5 py-0.5 text-xs font-medium hover:bg-amber-100 dark:border-amber-800 dark:hover:bg-amber-900/50"
      >
        {state === "copied" ? <Check size={12} aria-hidden="true" /> : <Copy size={12} aria-hidden="true" />}
        {state === "copied" ? "Copied" : state === "failed" ? "Copy failed" : "Copy"}
      </button>
    </span>
  );
}

function Step({ children }: { children: ReactNode }) {
  return <li className="pl-1 leading-7">{children}</li>;
}

// The client ID field: checked as it is typed, saved into the settings file.
function ClientIdField({ file }: { file: string }) {
  const inputId = useId();
  const hintId = useId();
  const [value, setValue] = useState("");
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const shaped = isGuid(value);
  const wrong = value.trim() !== "" && !shaped;

  const save = async () => {
    setError(null);
    setSaving(true);
    try {
      setSaved(await invoke("save_client_id", { clientId: value.trim() }));
    } catch (failure) {
      setError(textOf(failure, "Failed to save the client ID."));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={inputId} className="font-medium">
        Application (client) ID
      </label>
      <div className="flex gap-2">
        <input
          id={inputId}
          value={value}
          onChange={(event) => {
            setValue(event.target.value);
            setSaved(null);
            setError(null);
          }}
          onKeyDown={(event) => {
            if (event.key === "Enter" && shaped && !saving) void save();
          }}
          placeholder="00000000-0000-0000-0000-000000000000"
          spellCheck={false}
          autoComplete="off"
          aria-invalid={wrong}
          aria-describedby={hintId}
          className="w-80 rounded-md border border-amber-300 bg-white px-2 py-1 font-mono text-xs text-slate-800 select-text focus:border-amber-500 focus:outline-none aria-[invalid=true]:border-red-500 dark:border-amber-800 dark:bg-slate-900 dark:text-slate-100"
        />
        <button
          type="button"
          onClick={() => void save()}
          disabled={!shaped || saving}
          className="rounded-md bg-amber-600 px-3 py-1 font-medium text-white hover:bg-amber-700 disabled:cursor-not-allowed disabled:opacity-50"
        >
          Save
        </button>
      </div>
      <p id={hintId} role={wrong || error ? "alert" : undefined} className="min-h-5 text-xs">
        {wrong ? (
          <span className="text-red-700 dark:text-red-300">{NOT_A_GUID}</span>
        ) : error ? (
          <span className="text-red-700 dark:text-red-300">{error}</span>
        ) : saved ? (
          <span>
            Saved in <code className="break-all">{saved}</code> (readable by you only). Start Dupewise again to sign in
            with your app.
          </span>
        ) : (
          <span>
            It goes into <code className="break-all">{file}</code> as <code>DUPEWISE_CLIENT_ID</code>.
          </span>
        )}
      </p>
    </div>
  );
}

interface SetupNoticeProps {
  // Whether the registration steps are shown; the sign-in screen gives them its whole height.
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

// Shown on the sign-in screen when no Microsoft app is configured: how to register one (a public
// client: no secret, no server), the field for its client ID, and the way into the demo instead.
export function SetupNotice({ open, onOpenChange }: SetupNoticeProps) {
  const [setup, setSetup] = useState<SignInSetup | null>(null);
  const [error, setError] = useState<string | null>(null);
  const stepsId = useId();

  useEffect(() => {
    let live = true;
    invoke("get_sign_in_setup", {})
      .then((answer) => {
        if (live) setSetup(answer);
      })
      .catch((failure: unknown) => console.error("Failed to read the sign-in setup:", failure));
    return () => {
      live = false;
    };
  }, []);

  if (!setup || setup.configured) return null;

  const tryDemo = () => {
    setError(null);
    invoke("start_demo", {}).catch((failure: unknown) => setError(textOf(failure, "Failed to start the demo.")));
  };

  const file = setup.settings_file || "~/.config/dupewise/settings.ini";
  return (
    <section
      aria-label="Sign-in setup"
      className={`mx-6 mt-4 flex flex-col gap-3 overflow-y-auto rounded-lg ${open ? "mb-6 min-h-0 flex-1" : ""} border border-amber-200 bg-amber-50 px-4 py-3 text-sm text-amber-900 dark:border-amber-900 dark:bg-amber-950/40 dark:text-amber-200`}
    >
      <div className="flex items-start gap-3">
        <Settings size={18} className="mt-0.5 shrink-0" aria-hidden="true" />
        <div className="flex flex-1 flex-col gap-1">
          <p className="font-semibold">No Microsoft app is configured for sign-in.</p>
          <p>
            Register your own in two minutes: it needs no server and no secret, only its client ID here. Or try Dupewise
            on a sample drive first.
          </p>
          {error && (
            <p role="alert" className="text-red-700 dark:text-red-300">
              {error}
            </p>
          )}
        </div>
        <div className="flex shrink-0 flex-col gap-2 self-center">
          <button
            type="button"
            onClick={tryDemo}
            className="inline-flex items-center gap-1 rounded-lg bg-amber-600 px-4 py-2 font-medium text-white hover:bg-amber-700"
          >
            <PlayCircle size={16} aria-hidden="true" />
            Try the demo
          </button>
          <button
            type="button"
            onClick={() => onOpenChange(!open)}
            aria-expanded={open}
            aria-controls={stepsId}
            className="inline-flex items-center justify-center gap-1 rounded-lg border border-amber-400 px-3 py-1 text-xs font-medium hover:bg-amber-100 dark:border-amber-700 dark:hover:bg-amber-900/50"
          >
            Set up sign-in
            {open ? <ChevronUp size={14} aria-hidden="true" /> : <ChevronDown size={14} aria-hidden="true" />}
          </button>
        </div>
      </div>
      {open && (
        <div id={stepsId} className="flex flex-col gap-3 border-t border-amber-200 pt-3 dark:border-amber-900">
          <ol className="list-decimal pl-5">
            <Step>
              Sign in to Microsoft Entra&apos;s{" "}
              <button
                type="button"
                onClick={() => void openUrl(REGISTRATION.portal).catch(() => {})}
                className="inline-flex items-center gap-0.5 font-medium underline"
              >
                App registrations
                <ExternalLink size={12} aria-hidden="true" />
              </button>{" "}
              and choose <strong>New registration</strong>. Any name will do; for the account types, choose the one that
              includes personal Microsoft accounts.
            </Step>
            <Step>
              Under <strong>Redirect URI</strong>, pick the platform <strong>{REGISTRATION.platform}</strong> and enter{" "}
              <CopyValue value={REGISTRATION.redirectUri} />
            </Step>
            <Step>
              Under <strong>API permissions</strong>, add these delegated Microsoft Graph permissions:{" "}
              {REGISTRATION.permissions.map((permission) => (
                <span key={permission} className="mr-2 inline-block">
                  <CopyValue value={permission} />
                </span>
              ))}
            </Step>
            <Step>
              Create <strong>no client secret</strong>: Dupewise is a public client. For sign-in with a code from{" "}
              <code>dupewise-cli</code>, turn on <strong>Allow public client flows</strong> under Authentication.
            </Step>
            <Step>
              Copy the <strong>Application (client) ID</strong> from the app&apos;s Overview and paste it here.
            </Step>
          </ol>
          <ClientIdField file={file} />
        </div>
      )}
    </section>
  );
}

import { PlayCircle, Settings } from "lucide-react";
import { useEffect, useState } from "react";
import { invoke, type SignInSetup } from "@/lib/bridge";

const textOf = (failure: unknown, fallback: string) => (typeof failure === "string" ? failure : fallback);

// Shown on the sign-in screen when no Microsoft app is configured: where its settings go, and the
// way into the demo instead.
export function SetupNotice() {
  const [setup, setSetup] = useState<SignInSetup | null>(null);
  const [error, setError] = useState<string | null>(null);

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
      className="mx-6 mt-4 flex items-start gap-3 rounded-lg border border-amber-200 bg-amber-50 px-4 py-3 text-sm text-amber-900 dark:border-amber-900 dark:bg-amber-950/40 dark:text-amber-200"
    >
      <Settings size={18} className="mt-0.5 shrink-0" aria-hidden="true" />
      <div className="flex flex-1 flex-col gap-1">
        <p className="font-semibold">No Microsoft app is configured for sign-in.</p>
        <p>
          Put <code>DUPEWISE_CLIENT_ID</code>, <code>DUPEWISE_CLIENT_SECRET</code> and{" "}
          <code>DUPEWISE_REDIRECT_URI</code> as <code>NAME=value</code> lines in{" "}
          <code className="break-all">{file}</code> (readable by you only: <code>chmod 600</code>), then start Dupewise
          again. Environment variables of the same names win over the file.
        </p>
        {error && (
          <p role="alert" className="text-red-700 dark:text-red-300">
            {error}
          </p>
        )}
      </div>
      <button
        type="button"
        onClick={tryDemo}
        className="inline-flex shrink-0 items-center gap-1 self-center rounded-lg bg-amber-600 px-4 py-2 font-medium text-white hover:bg-amber-700"
      >
        <PlayCircle size={16} aria-hidden="true" />
        Try the demo
      </button>
    </section>
  );
}

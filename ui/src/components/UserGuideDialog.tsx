import { Briefcase, CircleHelp, Layers, MousePointerClick, ShieldCheck, User, Zap } from "lucide-react";
import { useState, type ReactNode } from "react";
import bgUrl from "@/assets/bg.png";
import { DialogFrame } from "./DialogFrame";
import { ContentTrustSetting, type ContentTrustProps } from "./ContentTrustSetting";
import { DriveDataSection, type DriveDataProps } from "./DriveDataSection";

type TabId = "getting-started" | "auth" | "scanning" | "results";

const TABS: Array<{ id: TabId; label: string }> = [
  { id: "getting-started", label: "Overview" },
  { id: "auth", label: "Sign In" },
  { id: "scanning", label: "Scanning" },
  { id: "results", label: "Cleaning" },
];

function Overview({ driveData, contentTrust }: { driveData?: DriveDataProps; contentTrust?: ContentTrustProps }) {
  const steps = [
    ["Authenticate", "Sign in with your Personal or Business Microsoft account."],
    ["Scan Folders", "Select specific directories or your entire drive to analyze."],
    ["Review & Clean", "Preview duplicates and remove them with a single click."],
  ];
  return (
    <div className="space-y-4">
      <h3 className="flex items-center gap-2 text-base font-semibold">
        <Zap size={18} className="text-amber-500" />
        Welcome to Dupewise
      </h3>
      <p className="text-sm leading-relaxed text-slate-600 dark:text-slate-300">
        Efficiently find and remove duplicate files across your entire OneDrive ecosystem. Reclaim valuable storage
        space and keep your cloud organized.
      </p>
      <ol className="space-y-3">
        {steps.map(([title, text], index) => (
          <li key={title} className="flex gap-3">
            <span className="flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-[#004a87] text-sm font-semibold text-white">
              {index + 1}
            </span>
            <div>
              <div className="text-sm font-semibold">{title}</div>
              <div className="text-sm text-slate-600 dark:text-slate-300">{text}</div>
            </div>
          </li>
        ))}
      </ol>
      {driveData && <DriveDataSection {...driveData} />}
      {contentTrust && <ContentTrustSetting {...contentTrust} />}
    </div>
  );
}

function SignInTab() {
  return (
    <div className="space-y-4">
      <div className="grid grid-cols-2 gap-3">
        <div className="rounded-lg border border-blue-200 bg-blue-50 p-3 dark:border-blue-900 dark:bg-blue-950/40">
          <div className="flex items-center gap-2 text-sm font-semibold text-blue-700 dark:text-blue-300">
            <User size={16} />
            Personal
          </div>
          <p className="mt-1 text-xs text-slate-600 dark:text-slate-300">For Outlook, Hotmail, or Live accounts.</p>
        </div>
        <div className="rounded-lg border border-indigo-200 bg-indigo-50 p-3 dark:border-indigo-900 dark:bg-indigo-950/40">
          <div className="flex items-center gap-2 text-sm font-semibold text-indigo-700 dark:text-indigo-300">
            <Briefcase size={16} />
            Business
          </div>
          <p className="mt-1 text-xs text-slate-600 dark:text-slate-300">For Office 365 and Enterprise workspaces.</p>
        </div>
      </div>
      <p className="flex gap-2 text-sm text-slate-600 dark:text-slate-300">
        <ShieldCheck size={18} className="shrink-0 text-green-600" />
        Authentication happens securely through Microsoft&apos;s official OAuth portal. We never see your password.
      </p>
    </div>
  );
}

function Entry({ icon, title, text }: { icon: ReactNode; title: string; text: string }) {
  return (
    <div className="flex gap-3">
      <span className="mt-0.5 text-[#005a9e] dark:text-sky-400">{icon}</span>
      <div>
        <div className="text-sm font-semibold">{title}</div>
        <div className="text-sm text-slate-600 dark:text-slate-300">{text}</div>
      </div>
    </div>
  );
}

function ScanningTab() {
  return (
    <div className="relative h-full space-y-4">
      <Entry
        icon={<MousePointerClick size={18} />}
        title="Selection Mode"
        text="Double-click folders to navigate. Click checkboxes to select targets for scanning."
      />
      <Entry
        icon={<Zap size={18} />}
        title="Quick Scan"
        text="Uses file metadata (Name & Size) for lightning-fast analysis. Best for large drives with standard naming conventions."
      />
      <Entry
        icon={<Layers size={18} />}
        title="Deep Scan"
        text="Compares the content hash OneDrive keeps for each file. Finds copies even if they have different names."
      />
      <img src={bgUrl} alt="" className="pointer-events-none absolute right-0 bottom-0 w-48 opacity-20" />
    </div>
  );
}

function CleaningTab() {
  const bullets = [
    ["Auto-Selection:", "We smartly pre-select duplicates while keeping originals safe."],
    ["File Preview:", "Click any result to see image, video, or document previews."],
    [
      "Content Check:",
      'OneDrive\'s quickXorHash is evidence, not proof: two different files can share it. So before a copy is removed, Dupewise proves it holds the same content as the copy that stays. Where OneDrive reports no stronger hash, that means downloading both: each file to remove and each kept copy once, however many copies it stands for. This takes time and uses as much traffic as the files are large; nothing is written to disk. The progress line shows how far it is and how long it will take, and Cancel stops it without removing anything. "Check Content" on a group checks it ahead. A group whose files turn out different is split into the copies that are the same, with the line "Not the same content", and a file with no copy left is no longer listed.',
    ],
    [
      "Trusting quickXorHash:",
      "A setting on the Overview tab (off by default) skips the check for a deep scan's matches. It saves the downloads, but two different files can share a quickXorHash: a picture and the same picture flipped upside down do, and one would be removed as a copy of the other. A quick scan's matches are always checked.",
    ],
    [
      "Safe Deletion:",
      '"Move to Bin" moves the ticked files into your OneDrive recycle bin, from which you can restore them. "Delete Permanent" deletes them for good after you confirm; they cannot be restored.',
    ],
  ];
  return (
    <ul className="list-disc space-y-3 pl-5 text-sm text-slate-600 dark:text-slate-300">
      {bullets.map(([title, text]) => (
        <li key={title}>
          <strong className="text-slate-800 dark:text-slate-100">{title}</strong> {text}
        </li>
      ))}
    </ul>
  );
}

// `driveData`: while signed in, the signed-in drive's local data, at the end of the first tab;
// `contentTrust` the content setting after it.
export function UserGuideDialog({
  isOpen,
  onClose,
  driveData,
  contentTrust,
}: {
  isOpen: boolean;
  onClose: () => void;
  driveData?: DriveDataProps;
  contentTrust?: ContentTrustProps;
}) {
  // Lives as long as the page, so the last tab stays selected between openings.
  const [tab, setTab] = useState<TabId>("getting-started");
  return (
    <DialogFrame isOpen={isOpen} onClose={onClose} title="Software User Guide" icon={<CircleHelp size={20} />}>
      <div className="flex h-[480px] flex-col">
        <div role="tablist" className="flex shrink-0 border-b border-slate-200 px-2 dark:border-slate-700">
          {TABS.map(({ id, label }) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              onClick={() => setTab(id)}
              className={`flex-1 border-b-2 px-2 py-2.5 text-sm font-medium ${
                tab === id
                  ? "border-[#004a87] text-[#004a87] dark:border-sky-400 dark:text-sky-400"
                  : "border-transparent text-slate-500 hover:text-slate-800 dark:text-slate-400 dark:hover:text-slate-100"
              }`}
            >
              {label}
            </button>
          ))}
        </div>
        <div role="tabpanel" className="min-h-0 flex-1 overflow-y-auto p-5">
          {tab === "getting-started" && <Overview driveData={driveData} contentTrust={contentTrust} />}
          {tab === "auth" && <SignInTab />}
          {tab === "scanning" && <ScanningTab />}
          {tab === "results" && <CleaningTab />}
        </div>
        <div className="flex shrink-0 justify-end border-t border-slate-200 px-5 py-3 dark:border-slate-700">
          <button
            type="button"
            onClick={onClose}
            className="rounded-md bg-[#004a87] px-5 py-1.5 text-sm font-medium text-white hover:bg-[#005a9e]"
          >
            Got it
          </button>
        </div>
      </div>
    </DialogFrame>
  );
}

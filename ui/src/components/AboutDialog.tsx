import { Mail, Globe, Rss, X } from "lucide-react";
import logoUrl from "@/assets/logo.png";
import { settings } from "@/lib/settings/settings";
import { Modal } from "./Modal";
import { openExternal } from "./openExternal";

interface AboutDialogProps {
  isOpen: boolean;
  onClose: () => void;
}

function ExternalLink({ url, label, icon }: { url: string; label: string; icon: React.ReactNode }) {
  return (
    <button
      type="button"
      onClick={() => openExternal(url)}
      className="inline-flex items-center gap-1.5 text-sm text-[#005a9e] underline-offset-2 hover:underline dark:text-sky-400"
    >
      {icon}
      {label}
    </button>
  );
}

export function AboutDialog({ isOpen, onClose }: AboutDialogProps) {
  if (!isOpen) return null;
  const heading = "text-[11px] font-semibold tracking-widest text-slate-500 uppercase dark:text-slate-400";
  return (
    <Modal
      label="About Corvane"
      onEscape={onClose}
      backdropClassName="z-50 bg-black/40 p-4 backdrop-blur-sm"
      className="dw-dialog-in flex max-h-[90%] w-full max-w-[672px] flex-col overflow-hidden rounded-xl bg-white text-slate-800 shadow-2xl dark:bg-slate-900 dark:text-slate-100"
    >
      <header className="flex shrink-0 items-start justify-between border-b border-slate-200 px-6 py-4 dark:border-slate-700">
        <div>
          <h2 className="text-lg font-semibold">About Corvane</h2>
          <p className="text-xs text-slate-500 dark:text-slate-400">Company &amp; product information</p>
        </div>
        <button
          type="button"
          aria-label="Close"
          title="Close"
          onClick={onClose}
          className="flex h-8 w-8 items-center justify-center rounded-md text-slate-500 hover:bg-slate-100 dark:hover:bg-slate-800"
        >
          <X size={18} />
        </button>
      </header>
      <div className="min-h-0 flex-1 space-y-5 overflow-y-auto px-6 py-5">
        <div className="flex items-center gap-3">
          <img src={logoUrl} alt="" className="h-12 w-12" />
          <div>
            <div className="text-2xl font-bold tracking-tight">
              <span className="text-[#004a87] dark:text-sky-400">Cor</span>
              <span className="text-[#0079a8] dark:text-[#00bcf2]">vane</span>
              <sup className="ml-0.5 text-xs text-slate-500">®</sup>
            </div>
            <p className="text-sm text-slate-600 dark:text-slate-300">{settings.makerTagline}</p>
          </div>
        </div>
        <div className="grid grid-cols-2 gap-4">
          <div className="rounded-lg bg-slate-50 p-4 dark:bg-slate-800/60">
            <div className={heading}>Product</div>
            <div className="mt-1 font-semibold">{settings.productToolName}</div>
            <div className="text-sm text-slate-600 dark:text-slate-300">Version {settings.productVersion}</div>
          </div>
          <div className="rounded-lg bg-slate-50 p-4 dark:bg-slate-800/60">
            <div className={heading}>Support</div>
            <div className="mt-1">
              <ExternalLink
                url={`mailto:${settings.supportEmail}`}
                label={settings.supportEmail}
                icon={<Mail size={14} />}
              />
            </div>
          </div>
        </div>
        <div className="grid grid-cols-2 gap-4">
          <div className="rounded-lg bg-slate-50 p-4 dark:bg-slate-800/60">
            <div className={heading}>Blog</div>
            <div className="mt-1">
              <ExternalLink url={settings.makerBlogUrl} label={settings.makerBlogUrl} icon={<Rss size={14} />} />
            </div>
          </div>
          <div className="rounded-lg bg-slate-50 p-4 dark:bg-slate-800/60">
            <div className={heading}>Website</div>
            <div className="mt-1">
              <ExternalLink
                url={settings.makerWebsiteUrl}
                label={settings.makerWebsiteUrl}
                icon={<Globe size={14} />}
              />
            </div>
          </div>
        </div>
        <div className="rounded-lg border border-amber-300 bg-amber-50 p-4 text-xs leading-relaxed text-amber-900 dark:border-amber-700 dark:bg-amber-950/40 dark:text-amber-200">
          Warning: this program is protected by copyright law and international treaties. Files you remove are moved to
          your OneDrive recycle bin or deleted as you choose; review every selection before you confirm. Unauthorized
          reproduction or distribution of this program, or any portion of it, may result in civil and criminal
          penalties.
        </div>
        <p className="text-center text-xs text-slate-500 dark:text-slate-400">
          © {new Date().getFullYear()} {settings.makerName}. All rights reserved.
        </p>
      </div>
      <footer className="flex shrink-0 justify-end border-t border-slate-200 px-6 py-3 dark:border-slate-700">
        <button
          type="button"
          onClick={onClose}
          className="rounded-md bg-[#004a87] px-6 py-1.5 text-sm font-medium text-white hover:bg-[#005a9e]"
        >
          OK
        </button>
      </footer>
    </Modal>
  );
}

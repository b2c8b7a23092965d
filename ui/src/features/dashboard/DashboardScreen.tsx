import { Activity, Clock, Database, Globe, History, Mail, RotateCw, ScanSearch, User } from "lucide-react";
import { useEffect, useRef, type ReactNode } from "react";
import { Cell, Pie, PieChart, ResponsiveContainer, Tooltip } from "recharts";
import bgUrl from "@/assets/bg.png";
import onedriveUrl from "@/assets/onedrive.svg";
import { Spinner } from "@/components/Spinner";
import type { AccountType, LastScan } from "@/lib/bridge";
import { formatBytes } from "@/lib/format/formatBytes";
import { usePrefersReducedMotion } from "@/lib/motion";
import { useTheme } from "@/lib/theme";
import { driveFigures } from "./driveRules";
import { lastScanLine } from "./lastScan";
import { SessionExpiredDialog } from "./SessionExpiredDialog";
import { useDashboard } from "./useDashboard";

export const USED_COLOUR = "#005a9e";
export const AVAILABLE_COLOUR = "#00bcf2";

interface DashboardScreenProps {
  navigate: (screen: "auth" | "home" | "scan" | "results") => void;
  token: string;
  accountType: AccountType;
  onLogout: () => void;
  onRenew: () => Promise<string | null>;
  // The drive's last whole-drive scan (none: no line), asked for again with `onDriveLoaded` each
  // time the drive has loaded.
  lastScan?: LastScan | null;
  onDriveLoaded?: (token: string) => void;
  onShowResults?: () => void;
  // "Show Results" cannot be used now: work is running, or the result is being opened.
  showResultsDisabled?: boolean;
}

function InfoRow({ icon, label, value }: { icon: ReactNode; label: string; value: string }) {
  return (
    <div className="flex items-center gap-3 py-2">
      <span className="text-[#005a9e] dark:text-sky-400">{icon}</span>
      <span className="text-[11px] font-semibold tracking-wider text-slate-500 uppercase dark:text-slate-400">
        {label}
      </span>
      <span
        className="ml-auto truncate text-right text-sm font-medium text-slate-800 dark:text-slate-100"
        title={value}
      >
        {value}
      </span>
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="border-b border-slate-100 pb-2 last:border-b-0 dark:border-slate-800">
      <h3 className="mt-3 mb-1 text-sm font-semibold text-slate-700 dark:text-slate-200">{title}</h3>
      {children}
    </section>
  );
}

const overQuotaText = (bytes: number) => `Over quota by ${formatBytes(bytes)}`;

const syncTime = () =>
  new Date().toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" });

function LastScanLine({ last, disabled, onShow }: { last: LastScan; disabled: boolean; onShow?: () => void }) {
  return (
    <div
      data-testid="last-scan"
      className="mt-3 flex flex-wrap items-center justify-center gap-x-2 gap-y-1 text-xs text-slate-600 dark:text-slate-300"
    >
      <span className="flex items-center gap-1.5">
        <History size={14} className="shrink-0 text-[#005a9e] dark:text-sky-400" />
        {lastScanLine(last)}
      </span>
      <button
        type="button"
        disabled={disabled}
        onClick={onShow}
        className="shrink-0 rounded-md border border-[#004a87] px-3 py-1 font-medium text-[#004a87] hover:bg-sky-50 disabled:cursor-not-allowed disabled:opacity-50 disabled:hover:bg-transparent dark:border-sky-400 dark:text-sky-300 dark:hover:bg-sky-950/40"
      >
        Show Results
      </button>
    </div>
  );
}

export function DashboardScreen(props: DashboardScreenProps) {
  const { navigate, token, onLogout, onRenew, lastScan = null, onDriveLoaded, onShowResults } = props;
  const { info, loading, error, expired, region, retry } = useDashboard(token, onRenew);
  const reducedMotion = usePrefersReducedMotion();
  const { isDarkMode } = useTheme();

  // Once per load of the drive: a parent's new callback alone asks nothing.
  const driveLoaded = useRef(onDriveLoaded);
  useEffect(() => {
    driveLoaded.current = onDriveLoaded;
  }, [onDriveLoaded]);
  useEffect(() => {
    if (info && !loading) driveLoaded.current?.(token);
  }, [info, loading, token]);

  if (loading) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-3 text-slate-600 dark:text-slate-300">
        <Spinner className="text-[#005a9e] dark:text-sky-400" />
        <p className="text-base font-medium">Loading OneDrive Info...</p>
        <p className="text-[11px] tracking-widest text-slate-500 uppercase dark:text-slate-400">
          Connecting to Microsoft Graph API
        </p>
      </div>
    );
  }

  if (error !== null || info === null) {
    return (
      <div className="flex h-full items-center justify-center">
        <div
          role="alert"
          className="max-w-lg rounded-xl border border-red-200 bg-red-50 px-6 py-5 text-red-700 dark:border-red-900 dark:bg-red-950/50 dark:text-red-300"
        >
          <h2 className="mb-1 text-base font-semibold">Failed to load</h2>
          <p className="text-sm break-words">{error}</p>
          <button
            type="button"
            onClick={retry}
            className="mt-3 inline-flex items-center gap-1.5 rounded-md border border-red-300 bg-white px-3 py-1.5 text-sm font-medium text-red-700 hover:bg-red-100 dark:border-red-800 dark:bg-red-950 dark:text-red-200 dark:hover:bg-red-900"
          >
            <RotateCw size={14} />
            Retry
          </button>
        </div>
        <SessionExpiredDialog isOpen={expired} onLogout={onLogout} />
      </div>
    );
  }

  const figures = driveFigures(info);
  // A segment of nothing is left out, and a lone segment (a full or over-full drive) is a closed
  // ring: the gap and rounded corners are for the meeting of two segments.
  const data = [
    { name: "Used Space", value: figures.usedGb, colour: USED_COLOUR },
    { name: "Available", value: figures.availableGb, colour: AVAILABLE_COLOUR },
  ].filter((segment) => segment.value > 0);
  const time = syncTime();

  return (
    <div className="flex h-full flex-col gap-3">
      <div className="flex shrink-0 items-center gap-2 text-sm font-semibold text-slate-700 dark:text-slate-200">
        <img src={onedriveUrl} alt="" className="h-5" />
        {figures.accountLabel}
      </div>
      <div className="grid min-h-0 flex-1 grid-cols-[1.2fr_1fr] gap-3">
        <div className="flex min-h-0 flex-col rounded-xl border border-slate-200 bg-white p-4 shadow-sm dark:border-slate-700 dark:bg-slate-900">
          <div className="flex items-center gap-5 text-xs text-slate-600 dark:text-slate-300">
            <span className="flex items-center gap-1.5">
              <span className="h-3 w-3" style={{ backgroundColor: USED_COLOUR }} />
              Used Space
            </span>
            <span className="flex items-center gap-1.5">
              <span className="h-3 w-3" style={{ backgroundColor: AVAILABLE_COLOUR }} />
              Remaining Size
            </span>
          </div>
          <div className="relative min-h-[260px] flex-1" data-testid="donut">
            <ResponsiveContainer width="100%" height="100%" minHeight={260}>
              <PieChart>
                <Pie
                  data={data}
                  dataKey="value"
                  nameKey="name"
                  innerRadius={90}
                  outerRadius={130}
                  paddingAngle={data.length > 1 ? 2 : 0}
                  cornerRadius={data.length > 1 ? 10 : 0}
                  stroke="none"
                  isAnimationActive={!reducedMotion}
                  animationDuration={800}
                >
                  {data.map((entry) => (
                    <Cell key={entry.name} fill={entry.colour} />
                  ))}
                </Pie>
                <Tooltip
                  formatter={(value) => `${Number(value).toFixed(2)} GB`}
                  isAnimationActive={false}
                  contentStyle={{
                    borderRadius: 8,
                    fontSize: 13,
                    border: `1px solid ${isDarkMode ? "#334155" : "#e2e8f0"}`,
                    background: isDarkMode ? "#0f172a" : "#ffffff",
                  }}
                  itemStyle={{ color: isDarkMode ? "#e2e8f0" : "#1e293b" }}
                />
              </PieChart>
            </ResponsiveContainer>
            <div className="pointer-events-none absolute inset-0 flex flex-col items-center justify-center">
              <span className="text-3xl font-bold text-slate-800 dark:text-slate-100" data-testid="used-percent">
                {figures.usedPercent}%
              </span>
              <span className="text-[11px] leading-tight font-semibold tracking-widest text-slate-500 uppercase dark:text-slate-400">
                Used
                <br />
                Space
              </span>
            </div>
          </div>
          {figures.overQuota > 0 && (
            <p className="mt-2 text-center text-sm font-semibold text-red-700 dark:text-red-400">
              {overQuotaText(figures.overQuota)}
            </p>
          )}
          <p className="mt-2 text-center text-xs text-slate-500 dark:text-slate-400">Last Sync: Today, {time}</p>
          <button
            type="button"
            onClick={() => navigate("scan")}
            className="mx-auto mt-3 inline-flex items-center gap-2 rounded-lg bg-[#004a87] px-6 py-2 text-sm font-medium text-white hover:bg-[#005a9e]"
          >
            <ScanSearch size={16} />
            Scan Folders
          </button>
          {lastScan && (
            <LastScanLine last={lastScan} disabled={props.showResultsDisabled ?? false} onShow={onShowResults} />
          )}
        </div>
        <div className="relative flex min-h-0 flex-col overflow-hidden rounded-xl border border-slate-200 bg-white px-5 pb-4 shadow-sm dark:border-slate-700 dark:bg-slate-900">
          <div className="relative z-10 min-h-0 flex-1 overflow-y-auto">
            <Section title="Account Details">
              <InfoRow icon={<User size={16} />} label="UserID" value={info.user.display_name} />
              <InfoRow icon={<Mail size={16} />} label="Email" value={info.user.email} />
            </Section>
            <Section title="Storage Overview">
              <InfoRow icon={<Database size={16} />} label="Used Space" value={formatBytes(info.used)} />
              <InfoRow
                icon={<Globe size={16} />}
                label="Available"
                value={figures.overQuota > 0 ? overQuotaText(figures.overQuota) : formatBytes(info.remaining)}
              />
              <InfoRow icon={<Activity size={16} />} label="Total Size" value={formatBytes(info.total)} />
            </Section>
            <Section title="Timestamp">
              <InfoRow icon={<Clock size={16} />} label="Last Sync" value={`${region} ${time}`} />
            </Section>
          </div>
          <img src={bgUrl} alt="" className="pointer-events-none absolute right-0 bottom-0 w-full opacity-15" />
        </div>
      </div>
      <SessionExpiredDialog isOpen={expired} onLogout={onLogout} />
    </div>
  );
}

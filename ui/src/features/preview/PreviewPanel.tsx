import { AlertTriangle, Download, X } from "lucide-react";
import { useState, type ReactNode } from "react";
import { Spinner } from "@/components/Spinner";
import { openUrl } from "@/lib/bridge";
import { formatBytes } from "@/lib/format/formatBytes";
import { readablePath } from "@/lib/format/path";
import { usePulse } from "@/lib/motion";
import { type PreviewVariant } from "./fileKind";
import { useDownloadUrl, type ResolveDownloadUrl } from "./downloadUrl";
import { FileIcon } from "./FileIcon";
import { ICON_URLS } from "./icons";
import { boxLoadsAsset, matchLineLabel, previewBox, safeDownloadUrl, type PreviewItem } from "./previewRules";
import { useTextPreview } from "./useTextPreview";

interface PreviewPanelProps {
  variant: PreviewVariant;
  item: PreviewItem;
  onClose: () => void;
  // Asks for the address of a file that came without one (a result kept from an earlier scan).
  resolveDownloadUrl?: ResolveDownloadUrl;
}

function modifiedText(value: string): string {
  if (!value) return "N/A";
  return new Date(value).toLocaleDateString();
}

function openOutside(url: string) {
  openUrl(url).catch((error: unknown) => console.error("Failed to open", error));
}

function Centered({ children }: { children: ReactNode }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-2 p-2 text-center text-xs text-slate-500 dark:text-slate-400">
      {children}
    </div>
  );
}

function TextBlock({ text, loading, variant }: { text: string | null; loading: boolean; variant: PreviewVariant }) {
  if (loading) {
    return variant === "results" ? (
      <Centered>
        <Spinner size={16} className="text-[#005a9e] dark:text-sky-400" />
        Loading Content...
      </Centered>
    ) : null;
  }
  if (!text) {
    return (
      <Centered>
        <AlertTriangle size={20} className="text-amber-500" />
        Preview Failed
      </Centered>
    );
  }
  return (
    <pre
      data-testid="preview-text"
      className="h-full overflow-auto p-2 font-mono text-[10px] leading-snug break-words whitespace-pre-wrap text-slate-700 dark:text-slate-200"
    >
      {text}
    </pre>
  );
}

function LoadingOverlay() {
  const on = usePulse(700);
  return (
    <div className="absolute inset-0 z-10 flex flex-col items-center justify-center gap-2 bg-slate-50/90 text-xs text-slate-500 dark:bg-slate-900/90 dark:text-slate-400">
      <Spinner size={16} className="text-[#005a9e] dark:text-sky-400" />
      <span style={{ opacity: on ? 1 : 0.5 }}>Loading Asset...</span>
    </div>
  );
}

// The side panel that shows one file (or, on the folder screen, a folder): a preview of its content
// and its details. Draw it only while the previewed item exists; it keys its loading state on the
// item's id, so passing another item starts afresh.
export function PreviewPanel({ variant, item: given, onClose, resolveDownloadUrl }: PreviewPanelProps) {
  const item = useDownloadUrl(given, resolveDownloadUrl);
  const box = previewBox(item, variant);
  const { text, loading } = useTextPreview(item, box);
  const assetKey = `${item.id}\n${"url" in box ? box.url : ""}`;
  const [assetReadyFor, setAssetReadyFor] = useState<string | null>(null);
  const assetReady = () => setAssetReadyFor(assetKey);

  const isFolderItem = variant === "folder" && item.is_folder === true;
  const rawUrl = isFolderItem ? null : safeDownloadUrl(item.download_url);
  // The folder screen covers loading content until it reports; text counts as loaded once read.
  const assetLoading =
    variant === "folder" && boxLoadsAsset(box) && (box.kind === "text" ? loading : assetReadyFor !== assetKey);
  const fade =
    variant === "folder" ? `transition-opacity duration-300 ${assetLoading ? "opacity-0" : "opacity-100"}` : "";

  const bigIcon = () => (
    <FileIcon
      name={item.name}
      mimeType={item.mime_type}
      isFolder={item.is_folder}
      variant={variant}
      size={variant === "folder" ? 48 : 32}
    />
  );

  let content: ReactNode;
  switch (box.kind) {
    case "directory":
      content = (
        <Centered>
          {bigIcon()}
          Directory
        </Centered>
      );
      break;
    case "no-url":
      content = (
        <Centered>
          {bigIcon()}
          No URL Available
        </Centered>
      );
      break;
    case "image":
      content = (
        <img
          src={box.url}
          alt={item.name}
          referrerPolicy="no-referrer"
          onLoad={assetReady}
          onError={assetReady}
          className={`h-full w-full object-contain ${fade}`}
        />
      );
      break;
    case "video":
      content = (
        <video
          src={box.url}
          controls
          preload="metadata"
          onLoadedData={assetReady}
          onError={assetReady}
          className={`h-full w-full bg-black ${fade}`}
        />
      );
      break;
    case "audio":
      content = (
        <Centered>
          {variant === "folder" ? (
            bigIcon()
          ) : (
            <img src={ICON_URLS.file} alt="file" width={32} height={32} className="opacity-40" />
          )}
          <audio
            src={box.url}
            controls
            preload="metadata"
            onLoadedData={assetReady}
            onError={assetReady}
            className="w-full"
          />
        </Centered>
      );
      break;
    case "pdf":
    case "office":
      content = (
        <iframe
          src={box.url}
          title={box.kind === "pdf" ? "PDF Preview" : "Office Preview"}
          referrerPolicy="no-referrer"
          onLoad={assetReady}
          className={`h-full w-full border-0 ${fade}`}
        />
      );
      break;
    case "text":
      content = (
        <div className={`h-full ${fade}`}>
          <TextBlock text={text} loading={loading} variant={variant} />
        </div>
      );
      break;
    default:
      content = (
        <Centered>
          {bigIcon()}
          No Preview
        </Centered>
      );
  }

  return (
    <aside
      aria-label="Preview"
      className="flex w-[240px] shrink-0 flex-col overflow-hidden rounded-xl border border-slate-200 bg-white shadow-sm dark:border-slate-700 dark:bg-slate-900"
    >
      <div className="flex shrink-0 items-center justify-between border-b border-slate-100 px-3 py-2 dark:border-slate-800">
        <span className="text-[11px] font-semibold tracking-wider text-slate-500 uppercase dark:text-slate-400">
          Preview
        </span>
        <button
          type="button"
          aria-label="Close preview"
          title="Close"
          onClick={onClose}
          className="flex h-6 w-6 items-center justify-center rounded text-slate-500 hover:bg-slate-100 hover:text-slate-800 dark:text-slate-400 dark:hover:bg-slate-800 dark:hover:text-slate-100"
        >
          <X size={14} />
        </button>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto p-3">
        <div
          data-testid="preview-box"
          className={`relative overflow-hidden rounded-lg border border-slate-200 bg-slate-50 dark:border-slate-700 dark:bg-slate-800/60 ${
            variant === "folder" ? "h-[160px]" : "h-[192px]"
          }`}
        >
          {assetLoading && <LoadingOverlay />}
          {content}
        </div>
        <div className="mt-3 space-y-2 text-xs text-slate-600 dark:text-slate-300">
          <div
            className={`font-bold break-words text-slate-800 dark:text-slate-100 ${
              variant === "folder" ? "line-clamp-2" : "truncate"
            }`}
            title={item.name}
          >
            {item.name}
          </div>
          <div>
            <div className="text-[10px] font-semibold tracking-wider text-slate-500 uppercase dark:text-slate-400">
              Path
            </div>
            <div className="max-h-16 overflow-auto rounded border border-slate-200 bg-slate-50 px-1.5 py-1 font-mono text-[10px] break-all dark:border-slate-700 dark:bg-slate-800">
              {readablePath(item.path, item.name)}
            </div>
          </div>
          <Detail label="Size" value={formatBytes(item.size)} />
          <Detail label="Modified" value={modifiedText(item.last_modified)} />
          {variant === "folder" && !item.is_folder && <Detail label="Type" value={item.mime_type} />}
          {variant === "results" && <Detail label="Match" value={matchLineLabel(item.match_type)} />}
          {rawUrl && (
            <a
              href={rawUrl}
              rel="noreferrer noopener"
              referrerPolicy="no-referrer"
              onClick={(event) => {
                event.preventDefault();
                openOutside(rawUrl);
              }}
              className="inline-flex items-center gap-1 font-medium text-[#005a9e] hover:underline dark:text-sky-400"
            >
              <Download size={12} /> Open Raw File
            </a>
          )}
        </div>
      </div>
    </aside>
  );
}

function Detail({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex justify-between gap-2">
      <span className="text-[10px] font-semibold tracking-wider text-slate-500 uppercase dark:text-slate-400">
        {label}
      </span>
      <span className="truncate text-right" title={value}>
        {value}
      </span>
    </div>
  );
}

import { fileIcon, type PreviewVariant } from "./fileKind";
import { ICON_URLS } from "./icons";

interface FileIconProps {
  name: string;
  mimeType: string;
  isFolder?: boolean;
  variant?: PreviewVariant;
  // 20 in the folder screen's tiles and rows, 48 in its preview, 14 in the results list.
  size?: number;
  className?: string;
}

export function FileIcon({ name, mimeType, isFolder, variant = "results", size = 14, className = "" }: FileIconProps) {
  const icon = fileIcon({ name, mimeType, isFolder }, variant);
  return (
    <img
      src={ICON_URLS[icon.name]}
      alt={icon.label}
      width={size}
      height={size}
      draggable={false}
      className={`shrink-0 ${className}`}
    />
  );
}

import audioUrl from "@/assets/icons/audio.svg";
import csvUrl from "@/assets/icons/csv.svg";
import fileUrl from "@/assets/icons/file.svg";
import folderUrl from "@/assets/icons/folder.svg";
import htmlUrl from "@/assets/icons/html.svg";
import pdfUrl from "@/assets/icons/pdf.svg";
import pngUrl from "@/assets/icons/png.svg";
import txtUrl from "@/assets/icons/txt.svg";
import videoUrl from "@/assets/icons/video.svg";
import type { IconName } from "./fileKind";

// The artwork of each icon, as the address of its image file.
export const ICON_URLS: Record<IconName, string> = {
  audio: audioUrl,
  csv: csvUrl,
  file: fileUrl,
  folder: folderUrl,
  html: htmlUrl,
  pdf: pdfUrl,
  png: pngUrl,
  txt: txtUrl,
  video: videoUrl,
};

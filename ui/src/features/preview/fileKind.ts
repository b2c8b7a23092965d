// How a file is classified and which icon stands for it. The folder screen and the results screen
// classify slightly differently: the results screen also looks at the name to single out PDFs.

export type FileKind = "pdf" | "image" | "video" | "audio" | "document" | "other";
export type PreviewVariant = "folder" | "results";

export const TEXT_EXTENSIONS = [
  "md", "mdx", "txt", "json", "csv", "js", "ts", "html", "css", "xml", "log", "yaml", "yml", "config",
  "env", "sh", "py", "rb", "go", "rs", "c", "cpp", "h", "java", "kt", "swift", "sql", "php",
] as const; // prettier-ignore
export const OFFICE_EXTENSIONS = ["doc", "docx", "xls", "xlsx", "ppt", "pptx"] as const;

// The part of the name after its last ".", lower-cased; a name without a "." is its own extension.
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
}

// True when the name ends in "." followed by one of `extensions`, whatever the case.
export function hasExtension(name: string, extensions: readonly string[]): boolean {
  const dot = name.lastIndexOf(".");
  return dot >= 0 && extensions.includes(name.slice(dot + 1).toLowerCase());
}

export const isTextName = (name: string) => hasExtension(name, TEXT_EXTENSIONS);
export const isOfficeName = (name: string) => hasExtension(name, OFFICE_EXTENSIONS);

// The kind of a file from its MIME type. The results variant first names a file "pdf" by its
// extension or its MIME type; given no name it looks at the MIME type only.
export function fileKind(mimeType: string, name?: string, variant: PreviewVariant = "results"): FileKind {
  const mime = mimeType ?? "";
  if (variant === "results" && ((name !== undefined && extensionOf(name) === "pdf") || mime === "application/pdf")) {
    return "pdf";
  }
  if (mime.startsWith("image/")) return "image";
  if (mime.startsWith("video/")) return "video";
  if (mime.startsWith("audio/")) return "audio";
  const documentWords =
    variant === "folder"
      ? ["document", "text", "pdf", "spreadsheet", "presentation"]
      : ["document", "text", "spreadsheet", "presentation"];
  if (documentWords.some((word) => mime.includes(word))) return "document";
  return "other";
}

export type IconName = "folder" | "pdf" | "csv" | "txt" | "html" | "png" | "video" | "audio" | "file";

export interface FileIconChoice {
  name: IconName;
  // The short text for readers that do not show images.
  label: string;
}

const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "gif", "webp", "svg"];

// The icon of an item: folders first, then a few extensions, then the kind of the MIME type alone.
export function fileIcon(
  item: { isFolder?: boolean; mimeType: string; name: string },
  variant: PreviewVariant = "results",
): FileIconChoice {
  if (variant === "folder" && item.isFolder) return { name: "folder", label: "folder" };
  const extension = extensionOf(item.name);
  if (extension === "pdf") return { name: "pdf", label: "pdf" };
  if (extension === "csv") return { name: "csv", label: "csv" };
  if (extension === "txt") return { name: "txt", label: "txt" };
  if (extension === "html") return { name: "html", label: "html" };
  if (IMAGE_EXTENSIONS.includes(extension)) return { name: "png", label: "img" };
  const kind = fileKind(item.mimeType, undefined, variant);
  if (kind === "image") return { name: "png", label: "img" };
  if (kind === "video") return { name: "video", label: "vid" };
  if (kind === "audio") return { name: "audio", label: "aud" };
  return { name: "file", label: kind === "document" || kind === "pdf" ? "doc" : "file" };
}

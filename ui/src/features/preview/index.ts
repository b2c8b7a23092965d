// File kinds, icons and the preview panel, shared by the folder screen and the results screen.
//
// - `fileKind(mimeType, name?, variant)`: "pdf" (results variant only), "image", "video", "audio",
//   "document" or "other". The results variant with a name also names PDFs by extension.
// - `fileIcon({ isFolder, mimeType, name }, variant)`: which icon and its short text; `FileIcon`
//   draws it (`size` 20 in folder tiles and rows, 48 in the folder preview, 14 in the results list).
// - `PreviewPanel({ variant, item, onClose })`: the 240 px side panel. `item` is a `PreviewItem`
//   (an `OneDriveItem`, or an `OneDriveFile` plus its group's `match_type`); draw the panel only
//   while the previewed id is found (folder screen: among the current folder's items; results
//   screen: among all files of the results). Text previews stop at 1,048,576 bytes on both screens,
//   and a read that answers after another item is previewed is dropped.
// - `resolveDownloadUrl` (optional prop of `PreviewPanel`): asked for the address of a file that
//   came without one (a result kept in the drive index); `useDownloadUrl` holds the answer per id.
// - `safeDownloadUrl(address)`: the download address when it is https (or http to a loopback host),
//   else null; the panel uses nothing else.
export { FileIcon } from "./FileIcon";
export { ICON_URLS } from "./icons";
export {
  extensionOf,
  fileIcon,
  fileKind,
  isOfficeName,
  isTextName,
  OFFICE_EXTENSIONS,
  TEXT_EXTENSIONS,
  type FileIconChoice,
  type FileKind,
  type IconName,
  type PreviewVariant,
} from "./fileKind";
export { needsDownloadUrl, useDownloadUrl, type ResolveDownloadUrl } from "./downloadUrl";
export { PreviewPanel } from "./PreviewPanel";
export {
  matchLineLabel,
  previewBox,
  safeDownloadUrl,
  TEXT_PREVIEW_LIMIT,
  type PreviewBox,
  type PreviewItem,
} from "./previewRules";

// The history screen: the removal journal (`get_removal_history`) grouped into removals, newest
// first, with each file's path and outcome.
// - `HistoryScreen({ token, onRestore, isRestoring })`: `onRestore(ids)` is the page's restore
//   operation (cleanup's `useRestore().restore`), answering the message line's text. A binned file
//   of the signed-in personal drive has "Restore" (a removal with several, "Restore All"); a
//   removal into the signed-in work drive's recycle bin has "Open in OneDrive", which opens that
//   bin's page, built from the drive's `web_url` only when it is an https SharePoint address.
// - `groupSessions(records)`, `recycleBinUrl(webUrl)`: the rules, as plain functions.
export { HistoryScreen, type HistoryScreenProps } from "./HistoryScreen";
export { groupSessions, recycleBinUrl, type RemovalSession } from "./sessions";

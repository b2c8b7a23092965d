// Selection, keep rules, removal and the CSV report of the results screen.
//
// In the page's root (state that outlives the results screen):
// - `useSelectionOverrides()` -> { overrides, setTicked(ids, value), reset() }: the user's own
//   ticks and unticks. Call `reset()` when a new scan starts and on sign-out.
// - `useKeepRules()` -> { rules, setRules, preferFolders(folders) }: the keep rules, saved in the
//   page's storage and used for every scan.
// - `useRemoval({ token, onRemoved, setScanResults?, prove? })` -> { isDeleting, deleteResult, failures,
//   setDeleteResult, onDelete(permanent, ids), forget() }: `delete_files` (permanent) or
//   `move_to_trash`; only the ids in the core's answer leave the results: `onRemoved` gets them
//   (the scanner's `removed`), or, given `setScanResults`, `applyRemoval` drops them from state. The message reads
//   "Success: Selected duplicates removed." or "Error: {f} of {n} selected files could not be
//   removed."; the files not removed stay listed and ticked, and `failures` holds the reasons the
//   core gave ("removal-failed"). Call `forget()` on sign-out: it also stops the core's removal.
//   Given `restore`, a removal into a personal drive's recycle bin (as its journal lines say)
//   offers "Undo" for `UNDO_MS`: `undoable`, `undoing`, `undo()`, drawn by `undoAction(removal)`
//   as the message line's action (the message then reads
//   "Restored {n} files." or "Error: {f} of {n} files could not be restored.").
// - `useRestore({ token, onRestored })` -> { isRestoring, restore(ids), forget() }: `restore_items`;
//   the ids the core restored go to `onRestored` (the scanner's `restored`, which puts them back
//   into their groups); `restore` answers the message text. Used by "Undo" and the history screen.
//
// Keep rules (`keepRules.ts`, no React): `keepPlan(groups, rules)` is each group's `KeepChoice`
// (the kept file, the rule that chose it, its badge and tooltip, the files in reference folders),
// by group id; `keepChoice(group, rules)` one group's; `copyMarkOf(name)` the copy mark a name
// carries ("Report (2).docx").
//
// On the results screen:
// - `selectionOf(groups, plan, overrides, sending?)` -> { selected, locked }: the ticked ids
//   (every file but each group's kept one, none in a reference folder, changed by the overrides,
//   the ids a removal is sending unticked; never every file of a group) and the files whose tick
//   cannot be set with the reason ("At least one copy stays"). `selected.size` is the " Selected"
//   count. `collectRemovalIds(filteredGroups, selected)`: what the removal buttons act on.
// - `KeepRulesButton({ rules, groups, overrides, onApply })`: the toolbar's "Keep rules" and its
//   panel, with the preview line "Keeps {k} files, removes {r}, frees {size}".
// - `SelectBox({ checked, onChange, label })`: a row's tick box (its click does not reach the row).
// - The message line (`MessageLine` of components) while `deleteResult` is set, with
//   `failureLines(failures, scanResults)`: the files not removed with their reasons.
// - `CleanupFooter({ scanResults, removableIds, isDeleting, onDelete, setDeleteResult })`: the list
//   card's foot with "Export Report" (CSV text in chunks, with its percentage; a large one goes to
//   the core in numbered pieces during the pause after the build) and the two removal buttons
//   ("Delete Permanent" asks first, with the count and size).
// Content proof (the core refuses to remove a file not proven the same as the copy that stays):
// - `useContentCheck({ token, onChecked })` -> { running, run(fileIds, groupId?), cancel(), forget() }:
//   `verify_content`, one at a time, each group's outcome to `onChecked` (the scanner's
//   `contentChecked`, which splits the groups), `running.progress` for `ContentCheckLine` ("Checking
//   content: 1.2 GB of 3.4 GB (120 of 410 files)", time left, "Cancel").
// - `proofRequest(groups, ids, keptOf, provenOf, trust)`: which ids a removal must prove first, and
//   the ids to check (those and their groups' kept copies); `provenRemoval(ids, needed, checks,
//   ticked)`: what the removal then sends (given to `useRemoval` as `prove`), the rest refused with
//   the core's reasons. `checkMessage` is the message line after "Check Content".
// - `GroupProof` ("Content checked" or the group's "Check Content"), `NotTheSame` (a split group's
//   line), `useContentSettings()` (the core's "trust quickXorHash" setting).
// - `sizesOf(groups, ids)`: the sizes of ids, for the success line ("... 2 files, 2 KB moved to
//   the recycle bin.").
export { permanentQuestion, removedSummary, sizesOf, totalSize } from "./amounts";
export {
  CHECK_CANCELLED,
  checkMessage,
  CONTENT_NOT_CHECKED,
  contentProgressText,
  NOT_THE_SAME,
  proofRequest,
  provenRemoval,
  secondsLeft,
  timeLeftText,
  type ProofRequest,
  type ProvenRemoval,
} from "./contentCheck";
export { ContentCheckLine, GroupProof, NotTheSame, type GroupProofProps } from "./ContentCheckViews";
export { CleanupFooter, type CleanupFooterProps } from "./CleanupFooter";
export { DeleteConfirmDialog } from "./DeleteConfirmDialog";
export {
  applyRemoval,
  collectRemovalIds,
  REMOVAL_SUCCESS,
  removalFailureText,
  removalMessage,
  failureLines,
  removedAmong,
} from "./removal";
export { buildReport, quoted, REPORT_HEADER } from "./report";
export { SelectBox } from "./SelectBox";
export { copyMarkOf } from "./copyMarks";
export {
  DEFAULT_KEEP_RULES,
  hasFolder,
  keepChoice,
  keepPlan,
  type KeepChoice,
  type KeepPlan,
  type KeepRules,
} from "./keepRules";
export { KeepRulesButton, KeepRulesDialog } from "./KeepRulesDialog";
export {
  AT_LEAST_ONE_COPY,
  fileIdsOf,
  IN_REFERENCE_FOLDER,
  selectedIds,
  selectionOf,
  useSelectionOverrides,
  withTicks,
  type Selection,
  type SelectionOverrides,
  type SelectionOverridesState,
} from "./selection";
export { binnedOnPersonalDrive, restoreMessage, UNDO_MS } from "./undo";
export {
  useContentCheck,
  type ContentCheckOptions,
  type ContentCheckRun,
  type ContentCheckState,
} from "./useContentCheck";
export { useContentSettings, type ContentSettingsState } from "./useContentSettings";
export { useKeepRules, type KeepRulesState } from "./useKeepRules";
export { undoAction, useRemoval, type RemovalOptions, type RemovalState } from "./useRemoval";
export { useRestore, type RestoreState } from "./useRestore";
export { createReportSender, EXPORT_FAILED, REPORT_SAVED, useReportExport } from "./useReportExport";

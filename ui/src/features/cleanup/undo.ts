import type { RemovalRecord } from "@/lib/bridge";
import { formatCount } from "@/lib/format/count";

// How long "Undo" stays beside the message of a removal into the recycle bin.
export const UNDO_MS = 60_000;

// The message line after a restore of `sent` files of which `restored` came back.
export function restoreMessage(sent: number, restored: number): string {
  const failed = sent - restored;
  if (failed > 0) return `Error: ${formatCount(failed)} of ${formatCount(sent)} files could not be restored.`;
  return `Restored ${formatCount(restored)} files.`;
}

// Whether the journal says the `removed` ids went into a personal drive's recycle bin, the only
// place Graph restores from. The newest lines (`records`, newest first) are those of the removal
// that just answered; ids without a line there say nothing, but at least one must have one.
export function binnedOnPersonalDrive(records: readonly RemovalRecord[], removed: ReadonlySet<string>): boolean {
  const own = records.filter((record) => removed.has(record.id));
  return (
    own.length > 0 &&
    own.every((record) => record.mode === "bin" && record.drive_type === "personal" && record.outcome === "removed")
  );
}

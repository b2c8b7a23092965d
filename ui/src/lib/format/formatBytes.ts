const UNITS = ["B", "KB", "MB", "GB", "TB"];

// A byte count as a short text in base 1024: "0 B", "1.5 KB", "953.67 MB". The unit is chosen
// first, then the value is rounded to two decimals (so 1048575 is "1024 KB"). Counts of 1024 TB
// and more stay in TB.
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 B";
  const i = Math.min(Math.max(Math.floor(Math.log(bytes) / Math.log(1024)), 0), UNITS.length - 1);
  const value = Number((bytes / 1024 ** i).toFixed(2));
  return `${value} ${UNITS[i]}`;
}

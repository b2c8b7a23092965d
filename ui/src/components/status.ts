export interface StatusInfo {
  status: string;
  region: string;
  dbVersion: string;
  engine: string;
}

// What the status bar shows before the core has answered.
export const INITIAL_STATUS: StatusInfo = {
  status: "OPTIMAL",
  region: "Connecting...",
  dbVersion: "v2.0.1",
  engine: "Corv",
};

export function statusColour(status: string): string {
  // The light theme's shades are dark enough to read on the white bar (contrast 4.5:1 and more).
  if (status === "OPTIMAL") return "text-green-700 dark:text-green-400";
  if (status === "DEGRADED") return "text-yellow-700 dark:text-yellow-400";
  return "text-red-700 dark:text-red-400";
}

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
  if (status === "OPTIMAL") return "text-green-600 dark:text-green-400";
  if (status === "DEGRADED") return "text-yellow-500 dark:text-yellow-400";
  return "text-red-600 dark:text-red-400";
}

import { openUrl } from "@/lib/bridge";

// Opens an address in the system's default handler; a failure only reaches the console.
export function openExternal(url: string): void {
  openUrl(url).catch((error: unknown) => console.error("Failed to open", url, error));
}

// The dashboard's rules as plain functions: the figures it shows and what a failed load leads to.
import { isAuthFailure, type DriveInfo } from "@/lib/bridge";
import { settings } from "@/lib/settings/settings";

const GIB = 1_073_741_824;

// The ring never shows more than 100%; a drive used beyond its quota says by how much instead.
export function driveFigures(info: DriveInfo) {
  const overQuota = info.total > 0 && info.used > info.total ? info.used - info.total : 0;
  return {
    usedGb: info.used / GIB,
    availableGb: overQuota > 0 ? 0 : info.remaining / GIB,
    usedPercent: info.total > 0 ? Math.min(Math.round((info.used / info.total) * 100), 100) : 0,
    overQuota,
    accountLabel: info.drive_type === "business" ? "Business Account" : "Personal Account",
  };
}

// An account the core could not name: the sign-in is not usable.
export function isUnnamedAccount(info: DriveInfo): boolean {
  return info.user.email === settings.placeholderEmail || info.user.display_name === "Unknown";
}

export function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error && failure.message) return failure.message;
  if (typeof failure === "object" && failure !== null && "message" in failure && typeof failure.message === "string") {
    return failure.message;
  }
  return "Failed to fetch drive info";
}

export { isAuthFailure };

// After a failed load with `token`: renew and load again, show the expired-session dialog, or
// only show the error. A token is renewed at most once, and a token that came from such a renewal
// is never renewed again, so a sign-in Graph keeps refusing ends in the dialog instead of a loop.
export type FailureStep = "renew" | "expired" | "error";

export function stepAfterFailure(message: string, token: string, renewedTokens: ReadonlySet<string>): FailureStep {
  if (!isAuthFailure(message)) return "error";
  return renewedTokens.has(token) ? "expired" : "renew";
}

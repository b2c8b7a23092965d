// A command's failure that says the sign-in is no longer accepted ("Unauthorized", an expired
// token, status 401), in any case.
export function isAuthFailure(message: string): boolean {
  const lower = message.toLowerCase();
  return lower.includes("unauthorized") || lower.includes("expired") || lower.includes("401");
}

// Which form of window buttons to draw: macOS's three circles at the left, or the others' at the right.
export function isMacPlatform(
  userAgent: string = typeof navigator === "undefined" ? "" : navigator.userAgent,
): boolean {
  return userAgent.toLowerCase().includes("mac");
}

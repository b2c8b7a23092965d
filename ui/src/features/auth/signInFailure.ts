// The sign-in screen's text for a failed code exchange. The core's text carries the identity
// platform's answer as JSON ("Token exchange failed (400 Bad Request): {...}"), whose
// `error_description` ends with trace and correlation ids and starts with an AADSTS number: the
// user sees only the description itself; the whole text goes to the console.

export const SIGN_IN_FAILED = "Sign-in failed: ";
export const EXCHANGE_FALLBACK = "Authentication failed. Please try again.";

function descriptionIn(text: string): string | null {
  const start = text.indexOf("{");
  if (start < 0) return null;
  try {
    const answer: unknown = JSON.parse(text.slice(start));
    if (typeof answer !== "object" || answer === null) return null;
    const { error_description: description, error } = answer as Record<string, unknown>;
    if (typeof description === "string" && description.trim() !== "") {
      const firstLine = description.split(/\r?\n/)[0]!.trim();
      return firstLine.replace(/^AADSTS\d+:\s*/, "") || firstLine;
    }
    return typeof error === "string" && error !== "" ? error : null;
  } catch {
    return null;
  }
}

export function exchangeFailureText(failure: unknown): string {
  if (typeof failure !== "string" || failure.trim() === "") return EXCHANGE_FALLBACK;
  return SIGN_IN_FAILED + (descriptionIn(failure) ?? failure);
}

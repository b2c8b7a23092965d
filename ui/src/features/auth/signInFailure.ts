// The sign-in screen's text for a failed code exchange. The core's text carries the identity
// platform's answer as JSON ("Token exchange failed (400 Bad Request): {...}"), whose
// `error_description` ends with trace and correlation ids and starts with an AADSTS number: the
// user sees only the description itself; the whole text goes to the console.

export const SIGN_IN_FAILED = "Sign-in failed: ";
export const EXCHANGE_FALLBACK = "Authentication failed. Please try again.";

// The first line of an identity platform's description, without its AADSTS number.
function shortDescription(description: string): string {
  const firstLine = description.split(/\r?\n/)[0]!.trim();
  return firstLine.replace(/^AADSTS\d+:\s*/, "") || firstLine;
}

function descriptionIn(text: string): string | null {
  const start = text.indexOf("{");
  if (start < 0) return null;
  try {
    const answer: unknown = JSON.parse(text.slice(start));
    if (typeof answer !== "object" || answer === null) return null;
    const { error_description: description, error } = answer as Record<string, unknown>;
    if (typeof description === "string" && description.trim() !== "") return shortDescription(description);
    return typeof error === "string" && error !== "" ? error : null;
  } catch {
    return null;
  }
}

export function exchangeFailureText(failure: unknown): string {
  if (typeof failure !== "string" || failure.trim() === "") return EXCHANGE_FALLBACK;
  return SIGN_IN_FAILED + (descriptionIn(failure) ?? failure);
}

export const SIGN_IN_CANCELLED = "Sign-in was cancelled.";
export const SIGN_IN_TIMED_OUT = "Sign-in timed out.";

// The message for a sign-in the browser sent back without a code.
export function callbackErrorText({ error, description }: { error: string; description: string }): string {
  if (error === "access_denied") return SIGN_IN_CANCELLED;
  // The core's loopback listener waited its five minutes for the browser.
  if (error === "timed_out") return SIGN_IN_TIMED_OUT;
  return SIGN_IN_FAILED + (description.trim() !== "" ? shortDescription(description) : error);
}

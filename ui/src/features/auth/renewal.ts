// When the access token is renewed: every 50 minutes, and when the window gains focus more than
// 45 minutes after the last renewal (a machine that slept misses timer ticks).
export const RENEW_EVERY_MS = 3_000_000;
export const RENEW_ON_FOCUS_AFTER_MS = 2_700_000;

// Starts the schedule now; the returned function stops it.
export function startRenewalSchedule(renew: () => void, focusTarget: EventTarget = window): () => void {
  let noted = Date.now();
  const fire = () => {
    noted = Date.now();
    renew();
  };
  const timer = setInterval(fire, RENEW_EVERY_MS);
  const onFocus = () => {
    if (Date.now() - noted > RENEW_ON_FOCUS_AFTER_MS) fire();
  };
  focusTarget.addEventListener("focus", onFocus);
  return () => {
    clearInterval(timer);
    focusTarget.removeEventListener("focus", onFocus);
  };
}

import { useEffect, useState, useSyncExternalStore } from "react";

const QUERY = "(prefers-reduced-motion: reduce)";

function subscribe(onChange: () => void): () => void {
  if (typeof window === "undefined" || !window.matchMedia) return () => {};
  const list = window.matchMedia(QUERY);
  list.addEventListener("change", onChange);
  return () => list.removeEventListener("change", onChange);
}

const snapshot = () => typeof window !== "undefined" && !!window.matchMedia && window.matchMedia(QUERY).matches;

// True while the user asks for less motion; animations that scripts drive check it.
export function usePrefersReducedMotion(): boolean {
  return useSyncExternalStore(subscribe, snapshot, () => false);
}

// A slow on/off beat for "alive" indicators, driven by a timer instead of a CSS animation: a running
// CSS animation makes the web view produce frames continuously, this repaints twice a second at
// most. Always on while the user asks for less motion.
export function usePulse(periodMs = 1000): boolean {
  const reduced = usePrefersReducedMotion();
  const [on, setOn] = useState(true);
  useEffect(() => {
    if (reduced) return;
    const timer = setInterval(() => setOn((value) => !value), periodMs);
    return () => clearInterval(timer);
  }, [reduced, periodMs]);
  return reduced || on;
}

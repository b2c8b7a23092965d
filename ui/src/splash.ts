import { invoke } from "./lib/bridge/bridge";

// The main window's page has been loading behind the splash; hand over after three seconds.
export const SPLASH_MS = 3000;

window.setTimeout(() => {
  invoke("complete_splash").catch((error: unknown) => {
    console.error("complete_splash failed:", error);
  });
}, SPLASH_MS);

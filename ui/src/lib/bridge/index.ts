export { BRIDGE_UNAVAILABLE, appWindow, invoke, isDemo, listen, openUrl } from "./bridge";
export { isAuthFailure } from "./failures";
export { installRelayTransport } from "./relay";
export * from "./registry";
export type { Transport, Unlisten } from "./transport";

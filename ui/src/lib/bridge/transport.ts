// The two ways to the core behind one interface: the desktop window's injected bridge, and the
// preview's relay (lib/bridge/relay.ts). Screens never see which one runs.

export type Unlisten = () => void;

export interface Transport {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
  readonly demo: boolean;
}

declare global {
  interface Window {
    // Set by the desktop shell before the page's scripts run, or by the relay transport at start.
    __DUPEWISE__?: Transport;
  }
}

export function currentTransport(): Transport | undefined {
  return typeof window === "undefined" ? undefined : window.__DUPEWISE__;
}

// The page's way to the application core: commands with a promised answer, and events.

export type Unlisten = () => void;

export interface DesktopBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
  readonly demo: boolean;
}

declare global {
  interface Window {
    __DUPEWISE__?: DesktopBridge;
  }
}

export const BRIDGE_UNAVAILABLE = "The desktop bridge is not available";

function bridge(): DesktopBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__DUPEWISE__;
}

// Resolves with the command's result; rejects with the core's error text, unchanged.
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const target = bridge();
  if (!target) throw BRIDGE_UNAVAILABLE;
  try {
    return (await target.invoke(cmd, args)) as T;
  } catch (error) {
    throw error instanceof Error ? error.message : error;
  }
}

// Calls `handler` with each payload of `event` until the returned function is called.
export function listen<T>(event: string, handler: (payload: T) => void): Unlisten {
  const target = bridge();
  if (!target) return () => {};
  return target.listen(event, (payload) => handler(payload as T));
}

// True when the core runs against the demo services.
export function isDemo(): boolean {
  return bridge()?.demo === true;
}

// The desktop shell's operations on the calling window.
export const appWindow = {
  minimize: () => invoke<null>("shell:minimize"),
  toggleMaximize: () => invoke<null>("shell:toggle_maximize"),
  startDragging: () => invoke<null>("shell:start_dragging"),
  close: () => invoke<null>("shell:close"),
};

// Opens an http, https or mailto address (or an existing path) with the system's default handler.
export function openUrl(url: string): Promise<null> {
  return invoke<null>("shell:open_url", { url });
}

// The page's only way to the application core: typed commands with a promised answer, and events.
import type { ArgsOf, CommandName, EventName, Events, ResultOf } from "./registry";
import { currentTransport, type Unlisten } from "./transport";

export const BRIDGE_UNAVAILABLE = "The desktop bridge is not available";

type ArgsParam<K extends CommandName> =
  Record<string, never> extends ArgsOf<K> ? [args?: ArgsOf<K>] : [args: ArgsOf<K>];

// Resolves with the command's result; rejects with the core's error text, unchanged.
export async function invoke<K extends CommandName>(cmd: K, ...rest: ArgsParam<K>): Promise<ResultOf<K>> {
  const transport = currentTransport();
  if (!transport) throw BRIDGE_UNAVAILABLE;
  try {
    return (await transport.invoke(cmd, (rest[0] ?? {}) as Record<string, unknown>)) as ResultOf<K>;
  } catch (error) {
    throw error instanceof Error ? error.message : error;
  }
}

// Calls `handler` with each payload of `event` until the returned function is called.
export function listen<K extends EventName>(event: K, handler: (payload: Events[K]) => void): Unlisten {
  const transport = currentTransport();
  if (!transport) return () => {};
  return transport.listen(event, (payload) => handler(payload as Events[K]));
}

// True when the core runs against the demo services.
export function isDemo(): boolean {
  return currentTransport()?.demo === true;
}

// The desktop shell's operations on the calling window.
export const appWindow = {
  minimize: () => invoke("shell:minimize"),
  toggleMaximize: () => invoke("shell:toggle_maximize"),
  startDragging: () => invoke("shell:start_dragging"),
  close: () => invoke("shell:close"),
};

// Opens an http, https or mailto address with the system's default handler.
export function openUrl(url: string): Promise<null> {
  return invoke("shell:open_url", { url });
}

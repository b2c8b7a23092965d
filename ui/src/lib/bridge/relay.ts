// The preview's transport: the page in an ordinary browser reaches the real core through the
// preview's relay (scripts/preview.sh), a WebSocket on loopback. The preview marks the page it
// serves with the relay's address, token included; without that mark nothing is installed.
import type { Transport, Unlisten } from "./transport";

export const RELAY_CLOSED = "The preview relay closed the connection";

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

type Incoming = { id: number; ok: unknown } | { id: number; error: string } | { event: string; payload: unknown };

export function createRelayTransport(
  url: string,
  demo: boolean,
  makeSocket = (u: string) => new WebSocket(u),
): Transport {
  const socket = makeSocket(url);
  const pending = new Map<number, Pending>();
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const queued: string[] = [];
  let nextId = 1;
  let closed = false;

  socket.addEventListener("open", () => {
    for (const line of queued.splice(0)) socket.send(line);
  });
  socket.addEventListener("message", (message: MessageEvent) => {
    let data: Incoming;
    try {
      data = JSON.parse(String(message.data)) as Incoming;
    } catch {
      console.error("Relay sent a line that is not JSON:", message.data);
      return;
    }
    if ("event" in data) {
      for (const handler of [...(handlers.get(data.event) ?? [])]) handler(data.payload);
      return;
    }
    const waiting = pending.get(data.id);
    if (!waiting) return;
    pending.delete(data.id);
    if ("error" in data) waiting.reject(data.error);
    else waiting.resolve(data.ok);
  });
  socket.addEventListener("close", () => {
    closed = true;
    for (const waiting of pending.values()) waiting.reject(RELAY_CLOSED);
    pending.clear();
  });

  return {
    demo,
    invoke(cmd, args) {
      if (closed) return Promise.reject(RELAY_CLOSED);
      const id = nextId++;
      const line = JSON.stringify({ id, cmd, args });
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        if (socket.readyState === WebSocket.OPEN) socket.send(line);
        else queued.push(line);
      });
    },
    listen(event, handler): Unlisten {
      if (!handlers.has(event)) handlers.set(event, new Set());
      const set = handlers.get(event)!;
      const wrapped = (payload: unknown) => handler(payload);
      set.add(wrapped);
      return () => set.delete(wrapped);
    },
  };
}

// Installs the relay transport when the page was served by the preview and the desktop shell has
// not injected its own bridge.
export function installRelayTransport(): void {
  if (typeof window === "undefined" || window.__DUPEWISE__) return;
  const relay = document.querySelector<HTMLMetaElement>('meta[name="dupewise-relay"]')?.content;
  if (!relay) return;
  const url = new URL(relay, window.location.href);
  url.protocol = url.protocol === "https:" ? "wss:" : "ws:";
  const demo = document.querySelector<HTMLMetaElement>('meta[name="dupewise-demo"]')?.content === "1";
  window.__DUPEWISE__ = createRelayTransport(url.toString(), demo);
}

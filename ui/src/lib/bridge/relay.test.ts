import { describe, expect, it } from "vitest";
import { RELAY_CLOSED, createRelayTransport, installRelayTransport } from "./relay";

// A socket the test drives: records what the page sends, delivers lines as the relay would.
class FakeSocket extends EventTarget {
  readyState: number = WebSocket.CONNECTING;
  sent: Array<Record<string, unknown>> = [];
  constructor(readonly url: string) {
    super();
  }
  send(text: string) {
    this.sent.push(JSON.parse(text) as Record<string, unknown>);
  }
  open() {
    this.readyState = WebSocket.OPEN;
    this.dispatchEvent(new Event("open"));
  }
  deliver(message: unknown) {
    this.dispatchEvent(new MessageEvent("message", { data: JSON.stringify(message) }));
  }
  close() {
    this.readyState = WebSocket.CLOSED;
    this.dispatchEvent(new Event("close"));
  }
}

function relay() {
  let socket!: FakeSocket;
  const transport = createRelayTransport("ws://127.0.0.1:1/relay?token=t", true, (url) => {
    socket = new FakeSocket(url);
    return socket as unknown as WebSocket;
  });
  return { transport, socket };
}

describe("relay transport", () => {
  it("queues requests until the socket opens and pairs answers by id, in any order", async () => {
    const { transport, socket } = relay();
    const first = transport.invoke("get_region", {});
    const second = transport.invoke("get_drive_info", { token: "t" });
    expect(socket.sent).toEqual([]);
    socket.open();
    expect(socket.sent).toEqual([
      { id: 1, cmd: "get_region", args: {} },
      { id: 2, cmd: "get_drive_info", args: { token: "t" } },
    ]);
    socket.deliver({ id: 2, error: "Unauthorized" });
    socket.deliver({ id: 1, ok: "Demo Land" });
    await expect(first).resolves.toBe("Demo Land");
    await expect(second).rejects.toBe("Unauthorized");
  });

  it("delivers events to their listeners until unlistened", () => {
    const { transport, socket } = relay();
    socket.open();
    const codes: unknown[] = [];
    const unlisten = transport.listen("auth-callback", (code) => codes.push(code));
    socket.deliver({ event: "auth-callback", payload: "abc" });
    socket.deliver({ event: "scan-progress", payload: { current: 1 } });
    unlisten();
    socket.deliver({ event: "auth-callback", payload: "late" });
    expect(codes).toEqual(["abc"]);
    expect(transport.demo).toBe(true);
  });

  it("fails the calls in flight and later ones when the relay goes away", async () => {
    const { transport, socket } = relay();
    socket.open();
    const pending = transport.invoke("get_region", {});
    socket.close();
    await expect(pending).rejects.toBe(RELAY_CLOSED);
    await expect(transport.invoke("get_region", {})).rejects.toBe(RELAY_CLOSED);
  });

  it("is installed only on a page the preview marked, and never over the desktop bridge", () => {
    installRelayTransport();
    expect(window.__DUPEWISE__).toBeUndefined();
    const meta = document.createElement("meta");
    meta.name = "dupewise-relay";
    meta.content = "/relay?token=abc";
    document.head.append(meta);
    try {
      const desktop = { demo: false, invoke: async () => null, listen: () => () => {} };
      window.__DUPEWISE__ = desktop;
      installRelayTransport();
      expect(window.__DUPEWISE__).toBe(desktop);
    } finally {
      meta.remove();
    }
  });
});

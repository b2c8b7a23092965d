import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BRIDGE_UNAVAILABLE, appWindow, invoke, isDemo, listen, openUrl, type DesktopBridge } from "./bridge";

// A stand-in for the bridge the desktop shell injects: records requests, answers from a table and
// lets the test emit events.
function fakeBridge(answers: Record<string, () => Promise<unknown>>, demo = false) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const bridge: DesktopBridge = {
    demo,
    invoke(cmd, args) {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      return answer ? answer() : Promise.reject(new Error(`Command ${cmd} not found`));
    },
    listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      return () => handlers.get(event)!.delete(handler);
    },
  };
  const emit = (event: string, payload: unknown) => handlers.get(event)?.forEach((handler) => handler(payload));
  return { bridge, calls, emit };
}

describe("bridge", () => {
  beforeEach(() => {
    vi.stubGlobal("window", {});
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  describe("invoke", () => {
    it("sends the command with its arguments and resolves with the result", async () => {
      const fake = fakeBridge({ get_app_info: async () => ({ version: "v1.0.0", engine: "Corv", status: "OPTIMAL" }) });
      window.__DUPEWISE__ = fake.bridge;
      await expect(invoke("get_app_info", { extra: 1 })).resolves.toEqual({
        version: "v1.0.0",
        engine: "Corv",
        status: "OPTIMAL",
      });
      expect(fake.calls).toEqual([{ cmd: "get_app_info", args: { extra: 1 } }]);
    });

    it("sends an empty object when no arguments are given", async () => {
      const fake = fakeBridge({ cancel_scan: async () => null });
      window.__DUPEWISE__ = fake.bridge;
      await expect(invoke("cancel_scan")).resolves.toBeNull();
      expect(fake.calls[0].args).toEqual({});
    });

    const failures = [
      {
        name: "an Error from the shell becomes its message",
        reject: () => new Error("Unauthorized"),
        text: "Unauthorized",
      },
      {
        name: "argument errors keep their exact text",
        reject: () =>
          new Error(
            "invalid args `token` for command `get_drive_info`: command get_drive_info missing required key token",
          ),
        text: "invalid args `token` for command `get_drive_info`: command get_drive_info missing required key token",
      },
      {
        name: "a string rejection passes unchanged",
        reject: () => "Token request failed: timeout",
        text: "Token request failed: timeout",
      },
    ];
    it.each(failures)("rejects with the core's text: $name", async ({ reject, text }) => {
      window.__DUPEWISE__ = fakeBridge({ get_drive_info: () => Promise.reject(reject()) }).bridge;
      await expect(invoke("get_drive_info")).rejects.toBe(text);
    });

    it("rejects with a fixed text when there is no bridge", async () => {
      await expect(invoke("get_app_info")).rejects.toBe(BRIDGE_UNAVAILABLE);
    });
  });

  describe("listen", () => {
    it("delivers payloads until unlistened", () => {
      const fake = fakeBridge({});
      window.__DUPEWISE__ = fake.bridge;
      const codes: string[] = [];
      const unlisten = listen<string>("auth-callback", (code) => codes.push(code));
      fake.emit("auth-callback", "AbC+1");
      fake.emit("scan-progress", { files: 1 });
      unlisten();
      fake.emit("auth-callback", "late");
      expect(codes).toEqual(["AbC+1"]);
    });

    it("is a no-op without a bridge", () => {
      const unlisten = listen("auth-callback", () => {
        throw new Error("must not be called");
      });
      expect(unlisten).toBeTypeOf("function");
      expect(() => unlisten()).not.toThrow();
    });
  });

  describe("shell operations", () => {
    const operations = [
      { name: "minimize", run: () => appWindow.minimize(), cmd: "shell:minimize", args: {} },
      { name: "toggleMaximize", run: () => appWindow.toggleMaximize(), cmd: "shell:toggle_maximize", args: {} },
      { name: "startDragging", run: () => appWindow.startDragging(), cmd: "shell:start_dragging", args: {} },
      { name: "close", run: () => appWindow.close(), cmd: "shell:close", args: {} },
      {
        name: "openUrl",
        run: () => openUrl("https://corvane.com/"),
        cmd: "shell:open_url",
        args: { url: "https://corvane.com/" },
      },
    ];
    it.each(operations)("$name sends $cmd", async ({ run, cmd, args }) => {
      const answers = { [cmd]: async () => null };
      const fake = fakeBridge(answers);
      window.__DUPEWISE__ = fake.bridge;
      await expect(run()).resolves.toBeNull();
      expect(fake.calls).toEqual([{ cmd, args }]);
    });
  });

  it("reports demo mode from the bridge", () => {
    expect(isDemo()).toBe(false);
    window.__DUPEWISE__ = fakeBridge({}, true).bridge;
    expect(isDemo()).toBe(true);
    window.__DUPEWISE__ = fakeBridge({}, false).bridge;
    expect(isDemo()).toBe(false);
  });
});

import { describe, expect, it } from "vitest";
import { installFakeTransport } from "@/test/fakeTransport";
import { BRIDGE_UNAVAILABLE, appWindow, invoke, isDemo, listen, openUrl } from "./bridge";

describe("bridge", () => {
  describe("invoke", () => {
    it("sends the command with its arguments and resolves with the result", async () => {
      const fake = installFakeTransport({ get_drive_info: () => ({ used: 1 }) });
      await expect(invoke("get_drive_info", { token: "t" })).resolves.toEqual({ used: 1 });
      expect(fake.calls).toEqual([{ cmd: "get_drive_info", args: { token: "t" } }]);
    });

    it("sends an empty object when no arguments are given", async () => {
      const fake = installFakeTransport({ cancel_scan: () => null });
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
      installFakeTransport({
        get_drive_info: () => {
          throw reject();
        },
      });
      await expect(invoke("get_drive_info", { token: "t" })).rejects.toBe(text);
    });

    it("rejects with a fixed text when there is no bridge", async () => {
      await expect(invoke("get_app_info")).rejects.toBe(BRIDGE_UNAVAILABLE);
    });
  });

  describe("listen", () => {
    it("delivers payloads until unlistened", () => {
      const fake = installFakeTransport();
      const codes: string[] = [];
      const unlisten = listen("auth-callback", (code) => codes.push(code));
      fake.emit("auth-callback", "AbC+1");
      fake.emit("scan-progress", { current: 1 });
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
        run: () => openUrl("https://corvane.example.com/"),
        cmd: "shell:open_url",
        args: { url: "https://corvane.example.com/" },
      },
    ];
    it.each(operations)("$name sends $cmd", async ({ run, cmd, args }) => {
      const fake = installFakeTransport({ [cmd]: () => null });
      await expect(run()).resolves.toBeNull();
      expect(fake.calls).toEqual([{ cmd, args }]);
    });
  });

  it("reports demo mode from the bridge", () => {
    expect(isDemo()).toBe(false);
    installFakeTransport({}, true);
    expect(isDemo()).toBe(true);
    installFakeTransport({}, false);
    expect(isDemo()).toBe(false);
  });
});

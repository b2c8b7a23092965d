// The registry's names against the core's own: `dupewise-cli commands` prints every command and
// event name the page may use.
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { commandNames, eventNames } from "./registry";

const CLI = process.env.DUPEWISE_CLI ?? path.resolve(import.meta.dirname, "../../../../build/dupewise-cli");

describe("bridge registry", () => {
  it("names exactly the commands and events of `dupewise-cli commands`", () => {
    expect(existsSync(CLI), `${CLI} is missing: build the target dupewise-cli first`).toBe(true);
    const run = spawnSync(CLI, ["commands"], { encoding: "utf8", timeout: 60_000 });
    expect(run.status, run.stderr).toBe(0);
    const core = JSON.parse(run.stdout.trim()) as { commands: string[]; events: string[] };
    expect(commandNames).toEqual(core.commands);
    expect(eventNames).toEqual(core.events);
  });
});

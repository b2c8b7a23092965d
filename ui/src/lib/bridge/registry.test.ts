// The registry's names against the core's own: `dupewise-cli commands` prints every command and
// event name the page may use.
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { commandNames, eventNames } from "./registry";

const CLI = process.env.DUPEWISE_CLI ?? path.resolve(import.meta.dirname, "../../../../build/dupewise-cli");

function cli(args: string[], input?: string) {
  const run = spawnSync(CLI, args, {
    input,
    encoding: "utf8",
    timeout: 60_000,
    // Nothing here may reach a real service.
    env: { ...process.env, DUPEWISE_GEO_URL: "http://127.0.0.1:9", DUPEWISE_GRAPH_URL: "http://127.0.0.1:9/v1.0" },
  });
  return { status: run.status, out: run.stdout, err: run.stderr };
}

describe("bridge registry", () => {
  it("needs a built dupewise-cli", () => {
    expect(existsSync(CLI), `${CLI} is missing: build the target dupewise-cli first`).toBe(true);
  });

  const listed = existsSync(CLI) ? cli(["commands"]) : null;
  const hasList = listed?.status === 0;

  it.runIf(hasList)("names exactly the commands and events of `dupewise-cli commands`", () => {
    const core = JSON.parse(listed!.out.trim()) as { commands: string[]; events: string[] };
    expect(commandNames).toEqual(core.commands);
    expect(eventNames).toEqual(core.events);
  });

  // Until the core lists its names, each of the registry's commands is asked of the command table
  // with no arguments: none may be unknown. (Window operations join the table with that list.)
  it.runIf(existsSync(CLI) && !hasList)("names only commands the core's table knows", () => {
    const probed = commandNames.filter((name) => !name.startsWith("shell:") && name !== "exit_app");
    const lines = probed.map((cmd, id) => JSON.stringify({ id, cmd, args: {} })).join("\n") + "\n";
    const run = cli(["serve"], lines);
    const answers = run.out
      .split("\n")
      .filter((line) => line.startsWith('{"id"'))
      .map((line) => JSON.parse(line) as { id: number; error?: string });
    expect(answers).toHaveLength(probed.length);
    const unknown = answers.filter((answer) => answer.error?.endsWith("not found")).map((answer) => probed[answer.id]);
    expect(unknown).toEqual([]);
    // exit_app ends the process, so it is asked alone.
    expect(cli(["invoke", "exit_app"])).toMatchObject({ status: 0, out: '{"ok":null}\n' });
  });
});

import type { Transport } from "@/lib/bridge";

type Answer = (args: Record<string, unknown>) => unknown;

// A stand-in for the desktop bridge: answers commands from a table (a thrown value or a rejected
// promise becomes the command's failure), records every call, and lets the test emit events.
export function installFakeTransport(answers: Record<string, Answer> = {}, demo = false) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const transport: Transport = {
    demo,
    async invoke(cmd, args) {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      if (!answer) throw new Error(`Command ${cmd} not found`);
      return answer(args);
    },
    listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      return () => handlers.get(event)!.delete(handler);
    },
  };
  window.__DUPEWISE__ = transport;
  return {
    transport,
    calls,
    answers,
    callsOf: (cmd: string) => calls.filter((call) => call.cmd === cmd),
    emit: (event: string, payload: unknown) => handlers.get(event)?.forEach((handler) => handler(payload)),
    listeners: (event: string) => handlers.get(event)?.size ?? 0,
  };
}

// A promise with its resolve and reject in hand, for answers the test releases in its own order.
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

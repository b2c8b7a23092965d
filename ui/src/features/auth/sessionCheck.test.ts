import { describe, expect, it } from "vitest";
import { sessionStillWorks } from "./sessionCheck";

describe("sessionStillWorks", () => {
  const refusing = (refused: string[], other?: string) => async (token: string) => {
    if (refused.includes(token)) throw "Unauthorized";
    if (other) throw new Error(other);
    return {};
  };
  it.each<[string, (t: string) => Promise<unknown>, string | null, boolean, number]>([
    ["the token is accepted", refusing([]), "T2", true, 0],
    ["refused, renewed, the new token accepted", refusing(["T1"]), "T2", true, 1],
    ["refused and the renewal gives nothing", refusing(["T1"]), null, false, 1],
    ["refused, and the renewed token refused too", refusing(["T1", "T2"]), "T2", false, 1],
    ["refused, and the renewal answers the same token", refusing(["T1"]), "T1", false, 1],
    ["a failure that is not about the sign-in", refusing([], "Graph request failed: 503"), null, true, 0],
  ])("%s", async (_label, probe, renewed, expected, renewals) => {
    let calls = 0;
    const renew = async () => {
      calls += 1;
      return renewed;
    };
    expect(await sessionStillWorks("T1", probe, renew)).toBe(expected);
    expect(calls).toBe(renewals);
  });
});

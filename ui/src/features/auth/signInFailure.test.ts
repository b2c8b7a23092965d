import { describe, expect, it } from "vitest";
import { EXCHANGE_FALLBACK, exchangeFailureText } from "./signInFailure";

const identityAnswer = (description: string, extra: Record<string, unknown> = {}) =>
  JSON.stringify({
    error: "invalid_grant",
    error_description: description,
    error_codes: [70000],
    trace_id: "0b1c-trace",
    correlation_id: "77aa-corr",
    ...extra,
  });

describe("exchangeFailureText", () => {
  it.each<[string, unknown, string]>([
    [
      "the identity platform's answer: its description, without the number and the ids",
      `Token exchange failed (400 Bad Request): ${identityAnswer(
        "AADSTS70000: The provided value for the 'code' parameter is not valid.\r\nTrace ID: 0b1c-trace\r\nCorrelation ID: 77aa-corr\r\nTimestamp: 2026-12-16 00:00:00Z",
      )}`,
      "Sign-in failed: The provided value for the 'code' parameter is not valid.",
    ],
    [
      "a description without a number",
      `Token exchange failed (400 Bad Request): ${identityAnswer("The code has expired.")}`,
      "Sign-in failed: The code has expired.",
    ],
    [
      "an answer with only an error name",
      `Token exchange failed (401 Unauthorized): {"error":"invalid_client"}`,
      "Sign-in failed: invalid_client",
    ],
    [
      "a text that is not the platform's answer",
      "Token request failed: Couldn't connect to server",
      "Sign-in failed: Token request failed: Couldn't connect to server",
    ],
    [
      "a broken JSON body",
      "Token exchange failed (502 Bad Gateway): {not json",
      "Sign-in failed: Token exchange failed (502 Bad Gateway): {not json",
    ],
    ["a failure that is not a text", new Error("boom"), EXCHANGE_FALLBACK],
    ["an empty text", "", EXCHANGE_FALLBACK],
  ])("%s", (_label, failure, text) => {
    expect(exchangeFailureText(failure)).toBe(text);
  });

  it("never shows the trace or correlation ids", () => {
    const text = exchangeFailureText(
      `Token exchange failed (400 Bad Request): ${identityAnswer("AADSTS9002313: Invalid request.\r\nTrace ID: 0b1c-trace")}`,
    );
    expect(text).not.toMatch(/0b1c|77aa|Trace/);
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import { copyText, isGuid } from "./setup";

describe("isGuid", () => {
  it.each([
    ["6731de76-14a6-49ae-97bc-6eba6914391e", true],
    ["6731DE76-14A6-49AE-97BC-6EBA6914391E", true],
    ["  6731de76-14a6-49ae-97bc-6eba6914391e\n", true],
    ["", false],
    ["6731de76-14a6-49ae-97bc-6eba6914391", false],
    ["6731de7614a649ae97bc6eba6914391e", false],
    ["{6731de76-14a6-49ae-97bc-6eba6914391e}", false],
    ["6731de76-14a6-49ae-97bc-6eba6914391g", false],
    ["6731de76-14a6-49ae-97bc-6eba6914391e6731de76", false],
  ])("%j is %s", (text, expected) => {
    expect(isGuid(text)).toBe(expected);
  });
});

describe("copyText", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("uses the Clipboard API where there is one", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    await expect(copyText("http://localhost")).resolves.toBe(true);
    expect(writeText).toHaveBeenCalledWith("http://localhost");
  });

  it("falls back to the copy command when the API refuses, and says when that fails too", async () => {
    vi.stubGlobal("navigator", { clipboard: { writeText: () => Promise.reject(new Error("not allowed")) } });
    const exec = vi.fn(() => true);
    document.execCommand = exec;
    await expect(copyText("User.Read")).resolves.toBe(true);
    expect(exec).toHaveBeenCalledWith("copy");
    expect(document.querySelector("textarea")).toBeNull();
    document.execCommand = () => false;
    await expect(copyText("User.Read")).resolves.toBe(false);
  });
});

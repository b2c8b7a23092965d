import { describe, expect, it } from "vitest";
import { count, formatCount } from "./count";

describe("formatCount", () => {
  it.each([
    [0, "0"],
    [7, "7"],
    [999, "999"],
    [1000, "1,000"],
    [9215, "9,215"],
    [40_000, "40,000"],
    [1_234_567, "1,234,567"],
  ])("%d is %s", (n, text) => {
    expect(formatCount(n)).toBe(text);
  });
});

describe("count", () => {
  it.each<[number, string, string | undefined, string]>([
    [0, "group", undefined, "0 groups"],
    [1, "group", undefined, "1 group"],
    [2, "group", undefined, "2 groups"],
    [9215, "file", undefined, "9,215 files"],
    [1, "Result Cluster", undefined, "1 Result Cluster"],
    [3, "copy", "copies", "3 copies"],
    [1, "copy", "copies", "1 copy"],
  ])("%d %s", (n, singular, plural, text) => {
    expect(count(n, singular, plural)).toBe(text);
  });
});

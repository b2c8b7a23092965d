import { describe, expect, it } from "vitest";
import { formatBytes } from "./formatBytes";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [1048575, "1024 KB"], // the unit is chosen first, then the value is rounded
    [1048576, "1 MB"],
    [999999999, "953.67 MB"],
    [5368709120, "5 GB"],
    [10737418240, "10 GB"],
    [1099511627776, "1 TB"],
    [1125899906842624, "1024 TB"], // beyond the unit list: stays in TB
    [2 ** 53, "8192 TB"],
    [-5, "0 B"],
    [Number.NaN, "0 B"],
  ])("%d bytes is %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

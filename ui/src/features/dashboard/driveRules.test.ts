import { describe, expect, it } from "vitest";
import type { DriveInfo } from "@/lib/bridge";
import { driveFigures, failureText, isAuthFailure, isUnnamedAccount, stepAfterFailure } from "./driveRules";

const drive = (over: Partial<DriveInfo> = {}): DriveInfo => ({
  user: { display_name: "Ada", email: "ada@example.com" },
  total: 16_106_127_360,
  used: 5_368_709_120,
  remaining: 10_737_418_240,
  drive_type: "personal",
  drive_id: "D1",
  web_url: null,
  ...over,
});

describe("dashboard rules", () => {
  it.each([
    { info: drive(), usedGb: 5, availableGb: 10, percent: 33, label: "Personal Account" },
    {
      info: drive({ total: 0, used: 0, remaining: 0 }),
      usedGb: 0,
      availableGb: 0,
      percent: 0,
      label: "Personal Account",
    },
    {
      info: drive({ total: 200, used: 1, drive_type: "business" }),
      usedGb: 1 / 1073741824,
      availableGb: 10,
      percent: 1,
      label: "Business Account",
    },
    {
      info: drive({ total: 8, used: 1, drive_type: "documentLibrary" }),
      usedGb: 1 / 1073741824,
      availableGb: 10,
      percent: 13,
      label: "Personal Account",
    },
  ])("figures: $percent% used, $label", ({ info, usedGb, availableGb, percent, label }) => {
    const figures = driveFigures(info);
    expect(figures.overQuota).toBe(0);
    expect(figures.usedGb).toBeCloseTo(usedGb, 12);
    expect(figures.availableGb).toBeCloseTo(availableGb, 12);
    expect(figures.usedPercent).toBe(percent);
    expect(figures.accountLabel).toBe(label);
  });

  it.each([
    // 29.82 times the quota: the ring stops at 100% and the excess is named.
    { used: 160_159_409_510, total: 5_370_000_000, remaining: 0, percent: 100, over: 154_789_409_510 },
    { used: 101, total: 100, remaining: 0, percent: 100, over: 1 },
    { used: 100, total: 100, remaining: 0, percent: 100, over: 0 },
    { used: 99, total: 100, remaining: 1, percent: 99, over: 0 },
  ])("over quota: $used of $total is $percent%, over by $over", ({ used, total, remaining, percent, over }) => {
    const figures = driveFigures(drive({ used, total, remaining }));
    expect(figures.usedPercent).toBe(percent);
    expect(figures.overQuota).toBe(over);
    if (over > 0) expect(figures.availableGb).toBe(0);
  });

  it.each([
    { user: { display_name: "Ada", email: "unknown@dupewise.invalid" }, unnamed: true },
    { user: { display_name: "Unknown", email: "ada@example.com" }, unnamed: true },
    { user: { display_name: "unknown", email: "ada@example.com" }, unnamed: false },
    { user: { display_name: "Ada", email: "ada@example.com" }, unnamed: false },
  ])("an account $user.display_name <$user.email> is unnamed: $unnamed", ({ user, unnamed }) => {
    expect(isUnnamedAccount(drive({ user }))).toBe(unnamed);
  });

  it.each([
    { failure: "Unauthorized", text: "Unauthorized" },
    { failure: new Error("boom"), text: "boom" },
    { failure: { message: "object message" }, text: "object message" },
    { failure: 42, text: "Failed to fetch drive info" },
  ])("the message of $failure is $text", ({ failure, text }) => {
    expect(failureText(failure)).toBe(text);
  });

  it.each([
    ["Unauthorized", true],
    ["the token has EXPIRED", true],
    ["Drive request failed: status 401 from Graph", true],
    ["User request failed: error sending request: timeout", false],
    ["Failed to parse drive: expected object", false],
  ] as const)("%s is an authorization failure: %s", (message, auth) => {
    expect(isAuthFailure(message)).toBe(auth);
  });

  it.each([
    { message: "Unauthorized", renewed: [], step: "renew" },
    { message: "Unauthorized", renewed: ["T"], step: "expired" },
    { message: "User request failed: timeout", renewed: [], step: "error" },
    { message: "User request failed: timeout", renewed: ["T"], step: "error" },
  ])("after $message with renewed tokens $renewed: $step", ({ message, renewed, step }) => {
    expect(stepAfterFailure(message, "T", new Set(renewed))).toBe(step);
  });
});

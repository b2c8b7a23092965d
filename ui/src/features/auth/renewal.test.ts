import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startRenewalSchedule } from "./renewal";

const MINUTE = 60_000;

describe("renewal schedule", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("renews every 50 minutes until stopped", () => {
    const renew = vi.fn();
    const stop = startRenewalSchedule(renew, new EventTarget());
    vi.advanceTimersByTime(50 * MINUTE - 1);
    expect(renew).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(renew).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(50 * MINUTE);
    expect(renew).toHaveBeenCalledTimes(2);
    stop();
    vi.advanceTimersByTime(500 * MINUTE);
    expect(renew).toHaveBeenCalledTimes(2);
  });

  it.each([
    { minutes: 44, renews: 0 },
    { minutes: 45, renews: 0 },
    { minutes: 46, renews: 1 },
  ])("on focus $minutes minutes after the last renewal renews $renews time(s)", ({ minutes, renews }) => {
    const renew = vi.fn();
    const focus = new EventTarget();
    startRenewalSchedule(renew, focus);
    vi.advanceTimersByTime(minutes * MINUTE);
    focus.dispatchEvent(new Event("focus"));
    expect(renew).toHaveBeenCalledTimes(renews);
  });

  it("counts focus from the last renewal, whichever started it", () => {
    const renew = vi.fn();
    const focus = new EventTarget();
    startRenewalSchedule(renew, focus);
    vi.advanceTimersByTime(46 * MINUTE);
    focus.dispatchEvent(new Event("focus")); // renews, notes the time
    vi.advanceTimersByTime(4 * MINUTE); // the 50-minute tick: renews again, notes the time
    expect(renew).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(44 * MINUTE);
    focus.dispatchEvent(new Event("focus"));
    expect(renew).toHaveBeenCalledTimes(2);
  });

  it("stops listening to focus when stopped", () => {
    const renew = vi.fn();
    const focus = new EventTarget();
    const stop = startRenewalSchedule(renew, focus);
    stop();
    vi.advanceTimersByTime(46 * MINUTE);
    focus.dispatchEvent(new Event("focus"));
    expect(renew).not.toHaveBeenCalled();
  });
});

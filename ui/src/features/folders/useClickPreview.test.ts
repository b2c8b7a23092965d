import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DOUBLE_CLICK_MS, useClickPreview } from "./useClickPreview";

describe("useClickPreview", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each<[string, boolean, number[], string[]]>([
    ["beside the tiles: a click opens at once", false, [1], ["a"]],
    ["beside the tiles: a double click opens on its first click only", false, [1, 2], ["a"]],
    ["over the tiles: a single click opens once the double-click time has passed", true, [1], ["a"]],
    ["over the tiles: a double click opens nothing", true, [1, 2], []],
  ])("%s", (_label, overlay, clicks, opened) => {
    const open = vi.fn();
    const { result } = renderHook(() => useClickPreview(open, overlay));
    for (const count of clicks) act(() => result.current("a", count));
    act(() => vi.advanceTimersByTime(DOUBLE_CLICK_MS));
    expect(open.mock.calls.map(([id]) => id)).toEqual(opened);
  });

  it("leaves no timer behind when the screen goes", () => {
    const open = vi.fn();
    const { result, unmount } = renderHook(() => useClickPreview(open, true));
    act(() => result.current("a", 1));
    expect(vi.getTimerCount()).toBe(1);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
    expect(open).not.toHaveBeenCalled();
  });
});

import { act, render, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Spinner } from "@/components/Spinner";
import { usePulse } from "./motion";

function preferReducedMotion(reduce: boolean) {
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: reduce && query === "(prefers-reduced-motion: reduce)",
    addEventListener: () => {},
    removeEventListener: () => {},
  }));
}

describe("motion", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("pulses once a second, and stays lit when the user asks for less motion", () => {
    vi.useFakeTimers();
    preferReducedMotion(false);
    const moving = renderHook(() => usePulse());
    const seen = [moving.result.current];
    for (let i = 0; i < 3; i++) {
      act(() => vi.advanceTimersByTime(1000));
      seen.push(moving.result.current);
    }
    expect(seen).toEqual([true, false, true, false]);
    moving.unmount();

    preferReducedMotion(true);
    const still = renderHook(() => usePulse());
    act(() => vi.advanceTimersByTime(5000));
    expect(still.result.current).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    { reduce: false, angles: ["rotate(0deg)", "rotate(45deg)", "rotate(90deg)"] },
    { reduce: true, angles: ["rotate(0deg)", "rotate(0deg)", "rotate(0deg)"] },
  ])("the spinner steps 45° every 125 ms (reduced motion: $reduce)", ({ reduce, angles }) => {
    vi.useFakeTimers();
    preferReducedMotion(reduce);
    const { getByRole } = render(<Spinner />);
    const seen = [];
    for (let i = 0; i < 3; i++) {
      seen.push((getByRole("status") as unknown as SVGElement).style.transform);
      act(() => vi.advanceTimersByTime(125));
    }
    expect(seen).toEqual(angles);
  });
});

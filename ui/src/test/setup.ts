import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(() => {
  cleanup();
  delete window.__DUPEWISE__;
  window.localStorage.clear();
  document.documentElement.classList.remove("dark");
});

// jsdom has no layout: the chart's container asks for a ResizeObserver.
class NoResizeObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}
globalThis.ResizeObserver ??= NoResizeObserver;

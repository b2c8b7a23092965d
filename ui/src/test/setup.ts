import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(() => {
  cleanup();
  delete window.__DUPEWISE__;
  window.localStorage.clear();
  document.documentElement.classList.remove("dark");
});

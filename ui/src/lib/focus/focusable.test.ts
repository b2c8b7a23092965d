import { describe, expect, it } from "vitest";
import { arrowIndex, cycledIndex } from "./focusable";

describe("cycledIndex", () => {
  it.each([
    [0, 3, false, 1],
    [2, 3, false, 0],
    [0, 3, true, 2],
    [1, 3, true, 0],
    [-1, 3, false, 0],
    [-1, 3, true, 2],
    [0, 1, false, 0],
    [-1, 0, false, -1],
  ])("from %i of %i (backwards %s) to %i", (current, count, backwards, next) => {
    expect(cycledIndex(current, count, backwards)).toBe(next);
  });
});

describe("arrowIndex", () => {
  it.each<[string, number, number, number, number | null]>([
    // A list: up and down, left and right do nothing.
    ["ArrowDown", 0, 4, 1, 1],
    ["ArrowDown", 3, 4, 1, 3],
    ["ArrowUp", 0, 4, 1, 0],
    ["ArrowRight", 1, 4, 1, null],
    ["Home", 3, 4, 1, 0],
    ["End", 0, 4, 1, 3],
    // A grid of 5 columns, 12 tiles.
    ["ArrowRight", 4, 12, 5, 5],
    ["ArrowLeft", 0, 12, 5, 0],
    ["ArrowDown", 2, 12, 5, 7],
    ["ArrowDown", 8, 12, 5, 11],
    ["ArrowUp", 7, 12, 5, 2],
    ["ArrowUp", 3, 12, 5, 0],
    ["Enter", 3, 12, 5, null],
    ["ArrowDown", 0, 0, 5, null],
  ])("%s from %i of %i in %i columns", (key, current, count, columns, next) => {
    expect(arrowIndex(key, current, count, columns)).toBe(next);
  });
});

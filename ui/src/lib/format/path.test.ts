import { describe, expect, it } from "vitest";
import { decodePercent, readableFolder, readablePath } from "./path";

describe("decodePercent", () => {
  it.each([
    ["plain text stays", "/drive/root:/Photos", "/drive/root:/Photos"],
    ["a space", "/Photos/Holiday%202023", "/Photos/Holiday 2023"],
    ["lower-case hex", "/a%2cb", "/a,b"],
    ["two-byte UTF-8", "/%C3%9Cberall/Ärger", "/Überall/Ärger"],
    ["three-byte UTF-8", "/%E5%86%99%E7%9C%9F", "/写真"],
    ["four-byte UTF-8", "/%F0%9F%8E%89", "/🎉"],
    ["a percent sign itself", "/100%25", "/100%"],
    ["a percent without hex digits", "/50% off/%zz", "/50% off/%zz"],
    ["a percent at the end", "/a%", "/a%"],
    ["a percent with one hex digit at the end", "/a%4", "/a%4"],
    ["a lone Latin-1 byte stays encoded", "/caf%E9/x%20y", "/caf%E9/x y"],
    ["a cut-off sequence stays, the rest decodes", "/%E5%86/%C3%A9", "/%E5%86/é"],
    ["an overlong form stays", "/%C0%AF", "/%C0%AF"],
    ["a surrogate stays", "/%ED%A0%80", "/%ED%A0%80"],
    ["a stray continuation byte stays, its neighbour decodes", "/%80%C3%A9", "/%80é"],
    ["beyond Unicode stays", "/%F4%90%80%80", "/%F4%90%80%80"],
  ])("%s", (_label, encoded, readable) => {
    expect(decodePercent(encoded)).toBe(readable);
  });
});

describe("readablePath", () => {
  it.each<[string, string, string | undefined, string]>([
    [
      "the folder part is decoded",
      "/drive/root:/Photos/Holiday%202023/Photo.JPG",
      "Photo.JPG",
      "/drive/root:/Photos/Holiday 2023/Photo.JPG",
    ],
    [
      "the name is never decoded",
      "/drive/root:/A%20B/100%25 sure.txt",
      "100%25 sure.txt",
      "/drive/root:/A B/100%25 sure.txt",
    ],
    ["without the name, the whole path is decoded", "/drive/root:/A%20B", undefined, "/drive/root:/A B"],
    ["a path not ending in the name is decoded whole", "/drive/root:/A%20B/x", "y", "/drive/root:/A B/x"],
  ])("%s", (_label, path, name, readable) => {
    expect(readablePath(path, name)).toBe(readable);
  });

  it.each([
    ["/drive/root:/Photos/Holiday%202023/Photo.JPG", "Photo.JPG", "/drive/root:/Photos/Holiday 2023"],
    ["/drive/root:/100%25/a%20b.txt", "a%20b.txt", "/drive/root:/100%"],
    ["/drive/root:/x.txt", "y.txt", "/drive/root:"],
  ])("the folder of %s (%s) is %s", (path, name, folder) => {
    expect(readableFolder(path, name)).toBe(folder);
  });
});

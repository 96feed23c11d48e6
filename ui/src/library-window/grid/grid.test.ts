import { describe, expect, it } from "vitest";
import { columnCount } from "./columns";
import { nextIndex } from "./navigation";
import { choosePageQuery, dependsOnTags, type GridFilters } from "./query";

describe("column table", () => {
  // Rows: grid size 0..4; columns: windows of 639, 640, 767, 768, 1023, 1024 px.
  const widths = [639, 640, 767, 768, 1023, 1024];
  const expected = [
    [6, 7, 7, 8, 8, 9],
    [5, 6, 6, 7, 7, 8],
    [4, 5, 5, 6, 6, 7],
    [3, 4, 4, 5, 5, 6],
    [2, 3, 3, 4, 4, 5],
  ];
  it("follows the window width at each breakpoint and each grid size", () => {
    expect(expected.map((_, size) => widths.map((w) => columnCount(size, w)))).toEqual(expected);
  });
  it("treats sizes outside 0 to 4 as the nearest valid one", () => {
    expect([columnCount(-3, 1024), columnCount(9, 1024), columnCount(Number.NaN, 1024)]).toEqual([9, 5, 7]);
  });
});

describe("query choice", () => {
  const base: GridFilters = { search: "", includedTags: [], excludedTags: [], typeFilter: null };
  const tagged: Partial<GridFilters> = { includedTags: ["cat"], excludedTags: ["dog"], typeFilter: "animated" };
  it.each([
    { name: "plain list", f: {}, q: { kind: "all", typeFilter: null } },
    { name: "plain list by type", f: { typeFilter: "image" }, q: { kind: "all", typeFilter: "image" } },
    { name: "!tag keeps the type filter, drops tags", f: { ...tagged, search: "!tag" }, q: { kind: "noTags", typeFilter: "animated" } },
    { name: "!des keeps the type filter, drops tags", f: { ...tagged, search: "!des" }, q: { kind: "noDescription", typeFilter: "animated" } },
    { name: "text search ignores every filter", f: { ...tagged, search: "cat" }, q: { kind: "search", text: "cat" } },
    { name: "other letter case is a text search", f: { search: "!TAG" }, q: { kind: "search", text: "!TAG" } },
    { name: "a trailing space is a text search", f: { search: "!tag " }, q: { kind: "search", text: "!tag " } },
    { name: "a leading space is a text search", f: { search: " !des" }, q: { kind: "search", text: " !des" } },
    { name: "tag query", f: tagged, q: { kind: "tags", include: ["cat"], exclude: ["dog"], typeFilter: "animated" } },
    { name: "excluded only is a tag query", f: { excludedTags: ["dog"] }, q: { kind: "tags", include: [], exclude: ["dog"], typeFilter: null } },
    { name: "Untagged keeps the type filter, drops tags", f: { ...tagged, listFilter: "noTags" }, q: { kind: "noTags", typeFilter: "animated" } },
    { name: "No description keeps the type filter", f: { listFilter: "noDescription", typeFilter: "image" }, q: { kind: "noDescription", typeFilter: "image" } },
    { name: "a search text comes before Untagged", f: { listFilter: "noTags", search: "cat" }, q: { kind: "search", text: "cat" } },
  ] as const)("$name", ({ f, q }) => {
    expect(choosePageQuery({ ...base, ...f } as GridFilters)).toEqual(q);
  });
  it("knows which queries a tag change can affect", () => {
    const cases: Partial<GridFilters>[] = [{}, tagged, { search: "!tag" }, { search: "!des" }, { search: "x" }, { listFilter: "noTags" }, { listFilter: "noDescription" }];
    expect(cases.map((f) => dependsOnTags({ ...base, ...f }))).toEqual([false, true, true, false, true, true, false]);
  });
});

describe("keyboard moves in a grid of 10 cards, 4 columns", () => {
  it.each([
    ["ArrowRight", 0, 1],
    ["ArrowRight", 9, 9],
    ["ArrowLeft", 0, 0],
    ["ArrowDown", 1, 5],
    ["ArrowDown", 5, 9], // below is past the end, but a shorter last row exists: last card
    ["ArrowDown", 6, 9],
    ["ArrowDown", 9, 9],
    ["ArrowUp", 9, 5],
    ["ArrowUp", 2, 2],
    ["PageDown", 0, 8],
    ["PageUp", 9, 1],
    ["Home", 7, 0],
    ["End", 2, 9],
    ["a", 2, null],
  ] as const)("%s from %i goes to %s", (key, from, to) => {
    expect(nextIndex(key, from, 10, 4, 2)).toBe(to);
  });
});

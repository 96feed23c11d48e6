import { describe, expect, it } from "vitest";
import {
  connectionText,
  inboxFolder,
  libraryFileName,
  libraryFilePath,
  libraryFolder,
  LIBRARY_FOLDERS,
  KEPT_ASIDE_FOLDER,
  ORDERLY_EXIT_FILE,
  parseLibraryFileName,
  thumbnailFileName,
  thumbnailFolder,
  thumbnailPath,
} from "./layout";

// The data directory's layout, spelt out literally: a library written by one
// version is read by the next, and the host writes the same names
// (native/library/tests/layout_test.cpp pins its side of this table).
const UUID = "0b6a3c1e-7f2d-4e8a-9c5b-1d2e3f4a5b6c";
const DIR = "/data/library/";

describe("the data directory's layout", () => {
  it.each([
    ["library folder", () => libraryFolder(DIR), "/data/library/lib"],
    ["thumbnail folder", () => thumbnailFolder(DIR), "/data/library/thumbs"],
    ["inbox", () => inboxFolder(DIR), "/data/library/inbox"],
    ["library file", () => libraryFilePath(DIR, UUID, "gif"), `/data/library/lib/${UUID}.gif`],
    ["library file of another type", () => libraryFilePath(DIR, UUID, "webp"), `/data/library/lib/${UUID}.webp`],
    // Rows from before the extension column name GIFs.
    ["library file of an old row", () => libraryFilePath(DIR, UUID, ""), `/data/library/lib/${UUID}.gif`],
    ["library file of a row without extension", () => libraryFilePath(DIR, UUID, null), `/data/library/lib/${UUID}.gif`],
    ["thumbnail", () => thumbnailPath(DIR, UUID), `/data/library/thumbs/${UUID}.jpg`],
    ["thumbnail of a folder without its slash", () => thumbnailPath("/data/library", UUID), `/data/library/thumbs/${UUID}.jpg`],
    ["database connection", () => connectionText(DIR), "sqlite:/data/library/kivara.db"],
  ])("names the %s", (_what, path, expected) => {
    expect(path()).toBe(expected);
  });

  it("names the host's marker of an orderly exit", () => {
    expect(ORDERLY_EXIT_FILE).toBe(".orderly-exit");
  });

  it("names the host's folder of deleted entries kept aside for their undo time", () => {
    expect(KEPT_ASIDE_FOLDER).toBe(".deleted");
  });

  it("prepares the library's folders in a fixed order", () => {
    expect(LIBRARY_FOLDERS).toEqual(["lib", "thumbs", "inbox"]);
  });

  it.each([
    [`${UUID}.gif`, { uuid: UUID, extension: "gif" }],
    [`${UUID}.webp`, { uuid: UUID, extension: "webp" }],
    [libraryFileName(UUID, "png"), { uuid: UUID, extension: "png" }],
    // Not what an import names its copy.
    [`${UUID}.tar.gz`, null],
    [`${UUID}`, null],
    [`${UUID}.`, null],
    [`.${UUID}.gif.part`, null],
    [`${UUID.toUpperCase()}.gif`, null],
    ["cat.gif", null],
    [thumbnailFileName(UUID) + ".x", null],
  ])("reads %j as %j", (name, expected) => {
    expect(parseLibraryFileName(name)).toEqual(expected);
  });
});

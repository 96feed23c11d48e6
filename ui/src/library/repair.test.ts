import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { describeRepair, repairLibrary } from "./repair";
import { NOT_AN_IMAGE } from "./test-support/temp-fs";
import { openTestLibrary, type SeedEntry, type TestLibrary } from "./test-support/test-library";

let lib: TestLibrary;
let log: unknown[][];
const remaining = async () => (await lib.repo.listEntries({ limit: 100, offset: 0 })).entries;

describe("repairLibrary", () => {
  beforeEach(async () => {
    lib = await openTestLibrary();
    log = [];
    vi.spyOn(console, "log").mockImplementation((...a) => void log.push(["log", ...a]));
    vi.spyOn(console, "warn").mockImplementation((...a) => void log.push(["warn", ...a]));
  });
  afterEach(async () => {
    vi.restoreAllMocks();
    await lib.close();
  });

  it("does nothing for an empty library", async () => {
    expect(await repairLibrary(lib.repo)).toEqual({ checked: 0, removed: 0, remade: 0, failed: 0 });
    expect(log).toEqual([]);
    expect(lib.posted).toEqual([]);
  });

  it("reads pages of 10, removes exactly the entries that lost their library file and remakes lost thumbnails", async () => {
    const entries: SeedEntry[] = Array.from({ length: 25 }, (_, i) =>
      i === 2 || i === 3 ? { files: ["thumbnail"] } : i === 5 ? { files: ["library"] } : {},
    );
    const uuids = await lib.seed(entries);
    for (const uuid of uuids) {
      await lib.repo.saveFacts(uuid, { size: 1, width: 1, height: 1, frames: 1, durationMs: null, sha256: "00", dhash: "1" });
    }

    expect(await repairLibrary(lib.repo)).toEqual({ checked: 25, removed: 2, remade: 1, failed: 0 });
    // The facts of the removed entries went with their rows.
    const facts = await lib.repo.db.select<{ uuid: string }[]>("SELECT uuid FROM entry_facts ORDER BY uuid");
    expect(facts.map((f) => f.uuid)).toEqual(uuids.filter((_, i) => i !== 2 && i !== 3).sort());

    expect(log).toEqual([
      ["log", "Checking uuids", 10],
      ["log", "Removing", uuids[2]],
      ["log", "Removing", uuids[3]],
      ["log", "Making thumbnail", uuids[5]],
      ["log", "Checking uuids", 10],
      ["log", "Checking uuids", 5],
    ]);
    expect(lib.data.has(`thumbs/${uuids[2]}.jpg`)).toBe(false);
    expect(lib.data.has(`thumbs/${uuids[5]}.jpg`)).toBe(true);
    // Every page is read before the first removal.
    const queries = lib.shell.commands("plugin:sql|select", "plugin:sql|execute");
    // Pages of 10 by key: each starts after the last entry of the one before,
    // and the short third page is the last (after it, the look for rows
    // without a creation time, which sort after every dated one).
    const listings = queries.flatMap((c, i) => (c.args.query.includes("ORDER BY created DESC, rid DESC LIMIT $1") ? [[i, c.args.values]] : []));
    const firstDelete = queries.findIndex((c) => c.args.query.startsWith("DELETE FROM library WHERE"));
    expect(listings.map(([, values]) => values)).toEqual([
      [10, null, null],
      [10, expect.any(String), expect.any(Number)],
      [10, expect.any(String), expect.any(Number)],
      [5, null, expect.any(Number)],
    ]);
    expect(listings[3][0]).toBeLessThan(firstDelete);
    expect(await remaining()).toEqual(uuids.filter((_, i) => i !== 2 && i !== 3));
  });

  it.each<{ name: string; entry: SeedEntry; kept: boolean; thumbnail: "kept" | "made" | "none" }>([
    { name: "png entry with both files", entry: { extension: "png" }, kept: true, thumbnail: "kept" },
    { name: "jpeg entry with both files", entry: { extension: "jpeg" }, kept: true, thumbnail: "kept" },
    { name: "entry without extension whose .gif is present", entry: { extension: "" }, kept: true, thumbnail: "kept" },
    { name: "entry whose thumbnail is gone", entry: { files: ["library"] }, kept: true, thumbnail: "made" },
    { name: "png entry whose thumbnail is gone", entry: { extension: "png", files: ["library"] }, kept: true, thumbnail: "made" },
    { name: "entry without extension whose thumbnail is gone", entry: { extension: "", files: ["library"] }, kept: true, thumbnail: "made" },
    { name: "entry whose library file does not decode", entry: { extension: "txt", files: ["library"], content: NOT_AN_IMAGE }, kept: true, thumbnail: "none" },
    { name: "entry whose library file is gone", entry: { files: ["thumbnail"] }, kept: false, thumbnail: "none" },
    { name: "png entry whose library file is gone", entry: { extension: "png", files: ["thumbnail"] }, kept: false, thumbnail: "none" },
    { name: "entry with neither file", entry: { files: [] }, kept: false, thumbnail: "none" },
  ])("$name is kept: $kept, thumbnail: $thumbnail", async ({ entry, kept, thumbnail }) => {
    const [uuid, intact] = await lib.seed([entry, {}]);
    const summary = await repairLibrary(lib.repo);
    expect(summary).toEqual({
      checked: 2,
      removed: kept ? 0 : 1,
      remade: thumbnail === "made" ? 1 : 0,
      failed: kept && thumbnail === "none" ? 1 : 0,
    });
    expect(await remaining()).toEqual(kept ? [uuid, intact] : [intact]);
    expect(log.filter(([, first]) => first === "Removing")).toEqual(kept ? [] : [["log", "Removing", uuid]]);
    expect(lib.data.has(`thumbs/${uuid}.jpg`)).toBe(thumbnail !== "none");
    const requests = lib.shell.commands("create_thumbnail").map((c) => c.args);
    expect(requests).toEqual(
      thumbnail === "kept" || !kept
        ? []
        : [{ uuid, extension: entry.extension || "gif", appDirIncoming: lib.data.dir }],
    );
    // A file that does not decode is no failure of the repair, only a warning.
    expect(log.filter(([level]) => level === "warn")).toHaveLength(thumbnail === "none" && kept ? 1 : 0);
  });

  it("warns about a failed removal and goes on with the next entry", async () => {
    const [stuck, broken, intact] = await lib.seed([{ files: [] }, { files: [] }, {}]);
    // A folder where the thumbnail should be: it "exists", the library file
    // does not, and deleting the thumbnail as a file fails.
    lib.data.routes["plugin:fs|create_dir"]({ path: `${lib.data.dir}thumbs/${stuck}.jpg` });

    expect(await repairLibrary(lib.repo)).toEqual({ checked: 3, removed: 1, remade: 0, failed: 1 });

    expect(log).toEqual([
      ["log", "Checking uuids", 3],
      ["log", "Removing", stuck],
      ["warn", expect.anything()],
      ["log", "Removing", broken],
    ]);
    expect(await remaining()).toEqual([intact]);
    expect(lib.posted).toEqual(["gif:removed", "tags:changed"]);
  });
});

describe("describeRepair", () => {
  it.each([
    [{ checked: 2431, removed: 2, remade: 3, failed: 0 }, "Checked 2,431 entries: removed 2 whose files had gone, made 3 thumbnails again"],
    [{ checked: 1, removed: 0, remade: 1, failed: 0 }, "Checked 1 entry: made 1 thumbnail again"],
    [{ checked: 0, removed: 0, remade: 0, failed: 0 }, "Checked 0 entries: nothing to repair."],
    [{ checked: 12, removed: 1, remade: 0, failed: 2 }, "Checked 12 entries: removed 1 whose files had gone, 2 could not be repaired (see the log)"],
  ])("%o reads %s", (summary, text) => {
    expect(describeRepair(summary)).toBe(text);
  });
});

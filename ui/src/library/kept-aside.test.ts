import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { KeptAsideBatch } from "../shell/commands";
import { finishKeptAside } from "./kept-aside";
import type { TakenEntry } from "./repository";
import { openTestLibrary, type TestLibrary } from "./test-support/test-library";

let lib: TestLibrary;
beforeEach(async () => {
  lib = await openTestLibrary();
});
afterEach(async () => {
  await lib.close();
});

// Everything the library keeps of its entries, rowids aside (a row put back
// gets a new one; nothing keys on it across a delete).
async function dump() {
  const q = (sql: string) => lib.db.select<unknown[]>(sql);
  return {
    library: await q("SELECT uuid, description, tags, created, typeof(created) AS c, updated, extension, provenance FROM library ORDER BY uuid"),
    links: await q("SELECT library_uuid, tag FROM library_tags ORDER BY library_uuid, rowid"),
    tags: await q("SELECT tag FROM tags ORDER BY tag"),
    facts: await q("SELECT uuid, name, size, width, height, frames, duration_ms, sha256, CAST(dhash AS TEXT) AS d, typeof(dhash) AS t, thumbnail_generation FROM entry_facts ORDER BY uuid"),
    names: await q("SELECT uuid FROM entry_names_fts WHERE entry_names_fts MATCH 'typing' ORDER BY uuid"),
    found: await q("SELECT uuid FROM library_fts WHERE library_fts MATCH 'zebra' ORDER BY uuid"),
  };
}

async function seedThree(): Promise<string[]> {
  const uuids = await lib.seed([
    { tags: ["zebra", "b-tag", "a-tag"], description: "first line\nsecond" },
    { extension: "png", tags: ["zebra"] },
    { extension: "jpg" },
  ]);
  // A difference hash past 2^53, and a name the name search finds.
  await lib.repo.saveFacts(uuids[0], {
    name: "cat typing.gif",
    size: 123,
    width: 4,
    height: 5,
    frames: 7,
    durationMs: 700,
    sha256: "ab".repeat(32),
    dhash: "-9007199254740993",
  });
  await lib.repo.renameEntry(uuids[0], "cat typing.gif");
  await lib.repo.recordThumbnailGeneration(uuids[0], 3);
  await lib.db.execute("UPDATE library SET provenance = 'somewhere' WHERE uuid = $1", [uuids[1]]);
  return uuids;
}

describe("taking entries out and putting them back", () => {
  it("gives back every row, tag link (in order), fact and search entry exactly", async () => {
    const uuids = await seedThree();
    const before = await dump();
    const taken = await lib.repo.takeOutEntries([uuids[2], uuids[0], uuids[1], "not-an-entry"]);
    expect(taken.map((t) => t.uuid)).toEqual([uuids[2], uuids[0], uuids[1]]);
    expect(taken[1]).toMatchObject({ name: "cat typing.gif", tags: ["zebra", "b-tag", "a-tag"] });

    await lib.repo.deleteEntries(taken.map((t) => t.uuid));
    expect(await lib.repo.getLibraryTotal()).toBe(0);
    // Tags left without entries go, as with any delete.
    expect((await dump()).tags).toEqual([]);
    expect(lib.posted).toEqual(["gif:removed", "tags:changed"]);

    await lib.repo.putBackEntries(taken);
    expect(await dump()).toEqual(before);
    expect(lib.posted.slice(2)).toEqual(["gif:added", "tags:changed"]);
  });

  it("leaves an entry that has its row as it is, and writes the others", async () => {
    const uuids = await seedThree();
    const taken = await lib.repo.takeOutEntries(uuids);
    await lib.repo.deleteEntries([uuids[0], uuids[2]]);
    await lib.repo.updateEntry(uuids[1], "changed since");
    await lib.repo.putBackEntries(taken);
    expect((await lib.repo.getEntry(uuids[1]))?.description).toBe("changed since");
    expect(await lib.repo.getTagsForEntry(uuids[1])).toEqual(["zebra"]);
    expect(await lib.repo.getTagsForEntry(uuids[0])).toEqual(["zebra", "b-tag", "a-tag"]);
    expect(await lib.repo.getLibraryTotal()).toBe(3);
  });
});

describe("finishing at the start what a kill left", () => {
  const BATCH = "5d1c7a52-93b4-4c1e-8f0a-2b3c4d5e6f70";

  async function finish(state: KeptAsideBatch["state"], taken: TakenEntry[]) {
    lib.data.routes.set_aside_list = () => [{ batch: BATCH, state, entries: taken }];
    for (const cmd of ["set_aside_move", "set_aside_trash", "set_aside_drop"]) lib.data.routes[cmd] = () => (cmd === "set_aside_trash" ? 1 : null);
    await finishKeptAside(lib.repo);
    return lib.shell.commands("set_aside_move", "set_aside_trash", "set_aside_drop").map((c) => [c.cmd, c.args.direction, c.args.only]);
  }

  it.each([
    {
      what: "an undo under way: the files back, the rows still missing written, the batch dropped",
      state: "restoring" as const,
      gone: [0, 1, 2],
      calls: (_: string[]) => [["set_aside_move", "back", undefined], ["set_aside_drop", undefined, undefined]],
      total: 3,
    },
    {
      what: "a delete whose rows went: the files of rowless entries aside, then all to the trash",
      state: "deleting" as const,
      gone: [0, 1, 2],
      calls: (u: string[]) => [["set_aside_move", "aside", u], ["set_aside_trash", undefined, undefined]],
      total: 0,
    },
    {
      what: "a delete whose rows never went: dropped, nothing moved",
      state: "deleting" as const,
      gone: [],
      calls: (_: string[]) => [["set_aside_drop", undefined, undefined]],
      total: 3,
    },
  ])("$what", async ({ state, gone, calls, total }) => {
    const uuids = await seedThree();
    const taken = await lib.repo.takeOutEntries(uuids);
    const goneUuids = gone.map((i) => uuids[i]);
    if (goneUuids.length) await lib.repo.deleteEntries(goneUuids);
    expect(await finish(state, taken)).toEqual(calls(goneUuids));
    expect(await lib.repo.getLibraryTotal()).toBe(total);
  });
});

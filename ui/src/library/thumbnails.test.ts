// The background remake of thumbnails an older thumbnailer made: every
// unrecorded entry once, the thumbnailer recorded, a file that does not decode
// tried once, and a walk cut short picked up where it stopped.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NOT_AN_IMAGE } from "./test-support/temp-fs";
import { openTestLibrary, type TestLibrary } from "./test-support/test-library";
import { refreshOlderThumbnails } from "./thumbnails";

let lib: TestLibrary;
beforeEach(async () => {
  lib = await openTestLibrary();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(async () => {
  vi.restoreAllMocks();
  await lib.close();
});

const generations = async () =>
  new Map(
    (
      await lib.db.select<{ uuid: string; g: number | null }[]>(
        "SELECT l.uuid, f.thumbnail_generation AS g FROM library l LEFT JOIN entry_facts f ON f.uuid = l.uuid",
      )
    ).map((r) => [r.uuid, r.g]),
  );
const remade = () => lib.shell.commands("create_thumbnail").map((c) => c.args.uuid);

describe("refreshOlderThumbnails", () => {
  it("makes each unrecorded thumbnail once, records the thumbnailer and leaves recorded entries alone", async () => {
    const [old1, broken, recorded, old2] = await lib.seed([{}, { content: NOT_AN_IMAGE }, {}, { extension: "png" }]);
    // Another fact of the entry is kept as it is.
    await lib.db.execute("INSERT INTO entry_facts (uuid, frames, thumbnail_generation) VALUES ($1, 4, 1)", [recorded]);
    await lib.db.execute("INSERT INTO entry_facts (uuid, frames) VALUES ($1, 7)", [old2]);

    expect(await refreshOlderThumbnails(lib.repo)).toBe(2);

    expect(remade().sort()).toEqual([old1, broken, old2].sort());
    // The file that does not decode counts as tried by this thumbnailer.
    expect(Object.fromEntries(await generations())).toEqual({ [old1]: 1, [broken]: 1, [recorded]: 1, [old2]: 1 });
    expect((await lib.db.select<{ frames: number }[]>("SELECT frames FROM entry_facts WHERE uuid = $1", [old2]))[0].frames).toBe(7);

    // Nothing is left for the next start.
    expect(await refreshOlderThumbnails(lib.repo)).toBe(0);
    expect(remade().length).toBe(3);
  });

  it("stopped part-way (the app quit), the next run takes only the rows it had not reached", async () => {
    const uuids = await lib.seed(Array.from({ length: 45 }, () => ({})));
    let calls = 0;
    const first = await refreshOlderThumbnails(lib.repo, { stopped: () => ++calls > 25 });
    expect(first).toBeGreaterThan(0);
    expect(first).toBeLessThan(45);

    const second = await refreshOlderThumbnails(lib.repo);

    expect(first + second).toBe(45);
    expect(new Set(remade())).toEqual(new Set(uuids));
    expect(remade().length).toBe(45);
    expect([...(await generations()).values()].every((g) => g === 1)).toBe(true);
  });
});

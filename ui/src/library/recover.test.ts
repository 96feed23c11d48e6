import { randomUUID } from "node:crypto";
import { mkdirSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { completeRecovery, recoverEntries } from "./recover";
import { NOT_AN_IMAGE } from "./test-support/temp-fs";
import { openTestLibrary, type TestLibrary } from "./test-support/test-library";

let lib: TestLibrary;
let warnings: unknown[][];
beforeEach(async () => {
  lib = await openTestLibrary();
  warnings = [];
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation((...a) => void warnings.push(a));
});
afterEach(async () => {
  vi.restoreAllMocks();
  await lib.close();
});

const rows = async () =>
  (await lib.db.select<{ uuid: string; extension: string }[]>("SELECT uuid, extension FROM library ORDER BY uuid")).map(
    (r) => [r.uuid, r.extension],
  );
const thumbnailRequests = () => lib.shell.commands("create_thumbnail").map((c) => c.args);

describe("recoverEntries and completeRecovery", () => {
  it("give orphaned library files their rows and thumbnails, remove partials, and leave everything else", async () => {
    const [kept] = await lib.seed([{}]);
    const orphans = {
      gif: randomUUID(), // no thumbnail: one is made
      png: randomUUID(), // its thumbnail survived
      txt: randomUUID(), // does not decode: stays without one
    };
    lib.data.touch(`lib/${orphans.gif}.gif`);
    lib.data.touch(`lib/${orphans.png}.png`);
    lib.data.touch(`thumbs/${orphans.png}.jpg`);
    lib.data.touch(`lib/${orphans.txt}.txt`, NOT_AN_IMAGE);
    const partials = [`lib/.${randomUUID()}.gif.part`, `thumbs/.${randomUUID()}.jpg.3fa9c.part`];
    for (const p of partials) lib.data.touch(p);
    // Not names an import gives its copy.
    const strangers = [
      "lib/notes.txt",
      `lib/${randomUUID().toUpperCase()}.gif`,
      `lib/${randomUUID()}.tar.gz`,
      `lib/${randomUUID()}.`,
      `lib/${randomUUID()}`,
      `lib/x${randomUUID()}.gif`,
      "lib/visible.part",
    ];
    for (const s of strangers) lib.data.touch(s);
    const folder = randomUUID();
    mkdirSync(`${lib.data.dir}lib/${folder}.gif`);

    const recovered = await recoverEntries(lib.repo);

    const expectedRows = [
      [kept, "gif"],
      [orphans.gif, "gif"],
      [orphans.png, "png"],
      [orphans.txt, "txt"],
    ].sort((a, b) => (a[0] < b[0] ? -1 : 1));
    expect(await rows()).toEqual(expectedRows);
    expect(recovered.map((e) => e.uuid).sort()).toEqual(Object.values(orphans).sort());
    for (const p of partials) expect(lib.data.has(p), p).toBe(false);
    for (const s of strangers) expect(lib.data.has(s), s).toBe(true);
    // The window is not told before the thumbnails are there.
    expect(lib.posted).toEqual([]);
    expect(thumbnailRequests()).toEqual([]);

    await completeRecovery(lib.repo, recovered);

    expect(thumbnailRequests().map((a) => a.uuid).sort()).toEqual([orphans.gif, orphans.txt].sort());
    expect(thumbnailRequests()).toContainEqual({ uuid: orphans.gif, extension: "gif", appDirIncoming: lib.data.dir });
    expect(lib.data.has(`thumbs/${orphans.gif}.jpg`)).toBe(true);
    expect(lib.data.has(`thumbs/${orphans.txt}.jpg`)).toBe(false);
    expect(warnings).toEqual([["No thumbnail for", orphans.txt, expect.stringContaining("cannot open")]]);
    expect(lib.posted).toEqual(["gif:added"]);
  });

  it("change nothing and post nothing when every library file has its row", async () => {
    await lib.seed([{}, { extension: "png" }, { files: ["thumbnail"] }]);
    const before = await rows();

    await completeRecovery(lib.repo, await recoverEntries(lib.repo));

    expect(await rows()).toEqual(before);
    expect(lib.statements().filter((q) => q.startsWith("INSERT"))).toEqual([]);
    expect(thumbnailRequests()).toEqual([]);
    expect(lib.posted).toEqual([]);
  });

  it("find rows beyond the first page of known entries", async () => {
    // 501 rows: the last one is only on the second page of the listing.
    const uuids = await lib.seed(Array.from({ length: 501 }, () => ({})));
    const orphan = randomUUID();
    lib.data.touch(`lib/${orphan}.gif`);

    expect(await recoverEntries(lib.repo)).toEqual([{ uuid: orphan, extension: "gif" }]);
    expect(lib.statements().filter((q) => q.startsWith("INSERT"))).toHaveLength(1);
    expect(warnings).toEqual([]);
    expect((await rows()).length).toBe(uuids.length + 1);
  });

  it("take a row that appeared meanwhile as recovered by someone else, and warn about other failures", async () => {
    const [raced] = await lib.seed([{}]);
    // The listing misses the row, as when the import flow inserted it just after.
    vi.spyOn(lib.repo, "knownEntries").mockResolvedValue(new Set());
    const failing = randomUUID();
    lib.data.touch(`lib/${failing}.gif`);
    const addEntry = lib.repo.addEntry.bind(lib.repo);
    vi.spyOn(lib.repo, "addEntry").mockImplementation((e) =>
      e.uuid === failing ? Promise.reject("error returned from database: (code: 13) database or disk is full") : addEntry(e),
    );

    expect(await recoverEntries(lib.repo)).toEqual([]);
    expect(await rows()).toEqual([[raced, "gif"]]);
    expect(warnings).toEqual([["error returned from database: (code: 13) database or disk is full"]]);
  });
});

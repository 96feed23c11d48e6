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

// The host's half (listing, partials, given-up copies, which names have no
// row) is native and tested there (native/library/recovery/tests); here the
// host answers through its stand-in, and what is checked is the page's half:
// rows, thumbnails, the one announcement.
describe("recoverEntries and completeRecovery", () => {
  it("give the host's orphans their rows and missing thumbnails, and post once after the thumbnails", async () => {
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
    lib.data.touch("lib/notes.txt");
    mkdirSync(`${lib.data.dir}lib/${randomUUID()}.gif`);

    const recovered = await recoverEntries(lib.repo);

    const expectedRows = [
      [kept, "gif"],
      [orphans.gif, "gif"],
      [orphans.png, "png"],
      [orphans.txt, "txt"],
    ].sort((a, b) => (a[0] < b[0] ? -1 : 1));
    expect(await rows()).toEqual(expectedRows);
    expect(recovered.map((e) => e.uuid).sort()).toEqual(Object.values(orphans).sort());
    expect(lib.shell.commands("recover_library").map((c) => c.args)).toEqual([{ appDirIncoming: lib.data.dir }]);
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

  it("change nothing and post nothing when the host finds no orphans", async () => {
    await lib.seed([{}, { extension: "png" }, { files: ["thumbnail"] }]);
    const before = await rows();

    await completeRecovery(lib.repo, await recoverEntries(lib.repo));

    expect(await rows()).toEqual(before);
    expect(lib.statements().filter((q) => q.startsWith("INSERT"))).toEqual([]);
    expect(thumbnailRequests()).toEqual([]);
    expect(lib.posted).toEqual([]);
  });

  it("take a row that appeared meanwhile as recovered by someone else, and warn about other failures", async () => {
    const [raced] = await lib.seed([{}]);
    const failing = randomUUID();
    // The host's answer misses the row, as when an import inserted it just after.
    lib.data.routes.recover_library = () => ({
      listed: true,
      orphans: [
        { uuid: raced, extension: "gif", thumbnail: true },
        { uuid: failing, extension: "gif", thumbnail: false },
      ],
      partialsRemoved: 0,
      discarded: [],
      failures: ["/data/lib/.x.part: Permission denied"],
    });
    const addEntry = lib.repo.addEntry.bind(lib.repo);
    vi.spyOn(lib.repo, "addEntry").mockImplementation((e) =>
      e.uuid === failing ? Promise.reject("error returned from database: (code: 13) database or disk is full") : addEntry(e),
    );

    expect(await recoverEntries(lib.repo)).toEqual([]);
    expect(await rows()).toEqual([[raced, "gif"]]);
    expect(warnings).toEqual([
      ["Recovery could not remove", "/data/lib/.x.part: Permission denied"],
      ["error returned from database: (code: 13) database or disk is full"],
    ]);
  });

  it("reject with the host's error, adding nothing", async () => {
    lib.data.routes.recover_library = () => {
      throw "cannot list /data/lib: Permission denied";
    };
    await expect(recoverEntries(lib.repo)).rejects.toBe("cannot list /data/lib: Permission denied");
    expect(lib.statements().filter((q) => q.startsWith("INSERT"))).toEqual([]);
  });
});

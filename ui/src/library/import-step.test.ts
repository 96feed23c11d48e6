// The import step against a real SQLite library: a row that cannot be written
// leaves no copy behind, and recovery never adopts a copy given up.
import { randomUUID } from "node:crypto";
import { readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { importFromInbox, importPath, takeBackImport } from "./import-step";
import { recoverEntries } from "./recover";
import { openTestLibrary, type TestLibrary } from "./test-support/test-library";

let lib: TestLibrary;
beforeEach(async () => {
  lib = await openTestLibrary();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  // The host's copy: the library file and its thumbnail, then the answer.
  lib.data.routes.handle_file_drop_event = ({ appDirIncoming }) => {
    const uuid = randomUUID();
    writeFileSync(join(appDirIncoming as string, "lib", `${uuid}.gif`), "GIF89a");
    writeFileSync(join(appDirIncoming as string, "thumbs", `${uuid}.jpg`), "jpeg");
    return JSON.stringify({ uuid, extension: "gif" });
  };
});
afterEach(async () => {
  vi.restoreAllMocks();
  await lib.close();
});

const files = (sub: string) => readdirSync(join(lib.data.dir, sub));
const rows = () => lib.db.select<{ uuid: string }[]>("SELECT uuid FROM library");

describe("the import step when the row cannot be written", () => {
  it.each([
    ["a drop or the dialog", (path: string) => importPath(lib.repo, path)],
    ["the inbox", (path: string) => importFromInbox(lib.repo, path)],
  ])("from %s: reports the database's failure, leaves nothing in lib/ or thumbs/, and recovery adopts nothing", async (_, run) => {
    await lib.db.execute(
      "CREATE TRIGGER refuse BEFORE INSERT ON library BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
    );

    await expect(run(`${lib.data.dir}inbox/a.gif`)).rejects.toMatch(/database or disk is full/);

    expect(files("lib")).toEqual([]);
    expect(files("thumbs")).toEqual([]);
    await lib.db.execute("DROP TRIGGER refuse");
    expect(await recoverEntries(lib.repo)).toEqual([]);
    expect(await rows()).toEqual([]);
  });
});

describe("recovery and copies given up", () => {
  it("removes a copy the journal names given up instead of adopting it, and adopts the others", async () => {
    const givenUp = randomUUID();
    const orphan = randomUUID();
    for (const uuid of [givenUp, orphan]) {
      lib.data.touch(`lib/${uuid}.gif`);
      lib.data.touch(`thumbs/${uuid}.jpg`);
    }
    writeFileSync(
      join(lib.data.dir, ".import-journal"),
      JSON.stringify([{ uuid: givenUp, extension: "gif", size: 0, mtimeSec: 0, mtimeNsec: 0, givenUp: true }]),
    );

    expect(await recoverEntries(lib.repo)).toEqual([{ uuid: orphan, extension: "gif", thumbnail: true }]);
    expect((await rows()).map((r) => r.uuid)).toEqual([orphan]);
    expect(files("lib")).toEqual([`${orphan}.gif`]);
    expect(files("thumbs")).toEqual([`${orphan}.jpg`]);
  });
});

describe("taking an import back before it was announced", () => {
  it.each([
    { name: "an untagged entry", tags: undefined, posted: [] },
    { name: "an entry tagged meanwhile", tags: ["fresh"], posted: ["tags:changed"] },
  ])("$name: the row goes here, the files go once through the host, and no removal is announced", async ({ tags, posted }) => {
    const [uuid, neighbour] = await lib.seed([{ tags }, { tags: ["kept"] }]);

    await takeBackImport(lib.repo, { uuid, extension: "gif" });

    expect((await rows()).map((r) => r.uuid)).toEqual([neighbour]);
    expect(files("lib")).toEqual([`${neighbour}.gif`]);
    expect(files("thumbs")).toEqual([`${neighbour}.jpg`]);
    expect(await lib.repo.listTags()).toEqual(["kept"]);
    expect(lib.shell.commands("plugin:fs|remove_file", "plugin:fs|move_to_trash", "discard_import").map((c) => c.cmd)).toEqual([
      "discard_import",
    ]);
    expect(lib.posted).toEqual(posted);
  });
});

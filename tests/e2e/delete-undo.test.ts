// Delete with undo in the real app: the entries' files kept aside in
// .deleted/<batch>/ for 10 s, Undo (the notification's button, Ctrl+Z) giving
// back rows, files and thumbnails exactly, Redo deleting again, the trash
// once the time is over, and what a kill -9 or an orderly quit during the
// undo time leaves: every file restored or in the trash, no row without a file.
import { afterEach, describe, expect, it } from "vitest";
import { existsSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { waitUntil, type Page, type RunningApp } from "../harness/app";
import { importFiles, newLibrary, sql, startLibraryApp, writeSources, type Imported, type Library } from "../harness/library";

interface Remote {
  Input: { dispatchKeyEvent(p: Record<string, unknown>): Promise<void> };
}
const cdp = (p: Page) => (p as unknown as { client: Remote }).client;

const isActions = `(v) => typeof v.run === "function" && typeof v.setTargetSource === "function"`;
const isRepository = `(v) => typeof v.takeOutEntries === "function"`;

let lib: Library | undefined;
const apps: RunningApp[] = [];
afterEach(async () => {
  for (const a of apps.splice(0)) await a.stop();
  if (lib) rmSync(lib.home, { recursive: true, force: true });
  lib = undefined;
});

async function start(l: Library): Promise<Page> {
  const { app, main } = await startLibraryApp(l);
  apps.push(app);
  return main;
}

const libFile = (l: Library, e: Imported) => `${l.dir}lib/${e.uuid}.${e.extension}`;
const thumb = (l: Library, e: Imported) => `${l.dir}thumbs/${e.uuid}.jpg`;
const trashFiles = (l: Library) => join(l.home, ".local/share/Trash/files");
const keptAside = (l: Library) => (existsSync(`${l.dir}.deleted`) ? readdirSync(`${l.dir}.deleted`) : []);
const card = (e: Imported) => `document.querySelector('[role="gridcell"][data-uuid="${e.uuid}"]')`;

/** Everything the library keeps of the entries: files, row, tag links in order, facts. */
async function state(main: Page, l: Library, entries: Imported[]) {
  const out = [];
  for (const e of entries) {
    out.push({
      file: existsSync(libFile(l, e)) ? readFileSync(libFile(l, e)).toString("base64") : null,
      thumbnail: existsSync(thumb(l, e)) ? readFileSync(thumb(l, e)).toString("base64") : null,
      row: await sql(main, "SELECT uuid, description, tags, created, updated, extension, provenance FROM library WHERE uuid = $1", [e.uuid]),
      links: await sql(main, "SELECT tag FROM library_tags WHERE library_uuid = $1 ORDER BY rowid", [e.uuid]),
      facts: await sql(main, "SELECT name, size, width, height, sha256, CAST(dhash AS TEXT) AS dhash FROM entry_facts WHERE uuid = $1", [e.uuid]),
    });
  }
  return out;
}

/** Tags, a description, a name and facts, as a person's library has them. */
async function furnish(main: Page, entries: Imported[]) {
  for (const [i, e] of entries.entries()) {
    const tags = [`tag-${i}`, "shared"];
    for (const t of tags) {
      await sql(main, "INSERT OR IGNORE INTO tags VALUES ($1)", [t], "execute");
      await sql(main, "INSERT INTO library_tags VALUES ($1, $2)", [e.uuid, t], "execute");
    }
    await sql(main, "UPDATE library SET tags = $2, description = $3, created = $4 WHERE uuid = $1",
      [e.uuid, tags.join(" "), `described ${i}`, `2024-01-0${i + 1} 12:00:00`], "execute");
    await sql(main, "INSERT INTO entry_facts (uuid, name, size, width, height, sha256, dhash) VALUES ($1, $2, 10, 48, 48, $3, -9007199254740993)",
      [e.uuid, `picture ${i}.${e.extension}`, String(i).repeat(64)], "execute");
  }
}

const deleteEntries = (main: Page, entries: Imported[]) =>
  main.withContext(isActions, `(a) => a.run("delete", ${JSON.stringify(entries.map(({ uuid, extension }) => ({ uuid, extension })))})`);

async function key(main: Page, key: string, modifiers: number) {
  for (const type of ["keyDown", "keyUp"]) await cdp(main).Input.dispatchKeyEvent({ type, key, modifiers });
}

const toastText = (main: Page) =>
  main.evaluate<string[]>(`[...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent)`);

async function setUp(count: number) {
  const l = newLibrary();
  lib = l;
  const main = await start(l);
  // The start's background work (facts of entries without them) is over, so
  // nothing writes the facts given below after they are read.
  await waitUntil("the start's background work", () => main.console.some((c) => c.text.startsWith("Older thumbnails made again:")), 60000);
  const entries = await importFiles(main, l, [...writeSources(l, "still", count - 1, "png"), ...writeSources(l, "anim", 1, "gif")]);
  await furnish(main, entries);
  await main.waitFor(`document.querySelectorAll('[role="gridcell"] img').length === ${count}`, 30000);
  return { l, main, entries };
}

describe("delete with undo", () => {
  it("Undo gives back three deleted entries exactly: rows, tags, facts, files and thumbnails", async () => {
    const { l, main, entries } = await setUp(4);
    const gone = entries.slice(0, 3);
    const before = await state(main, l, entries);

    await deleteEntries(main, gone);
    for (const e of gone) await main.waitFor(`!${card(e)}`);
    await waitUntil("the notification", async () => (await toastText(main)).some((t) => t.includes("Deleted 3 entries")));
    expect(await sql(main, "SELECT COUNT(*) AS n FROM library")).toEqual([{ n: 1 }]);
    expect(await sql(main, "SELECT tag FROM tags ORDER BY tag")).toEqual([{ tag: "shared" }, { tag: "tag-3" }]);
    // Aside in the data directory, out of lib/ and thumbs/.
    const [batch] = keptAside(l);
    expect(keptAside(l)).toHaveLength(1);
    for (const e of gone) {
      expect(existsSync(libFile(l, e)) || existsSync(thumb(l, e))).toBe(false);
      expect(existsSync(`${l.dir}.deleted/${batch}/lib/${e.uuid}.${e.extension}`)).toBe(true);
    }
    await main.shootBothThemes("deleted-notification");

    await main.clickButton("Undo");
    for (const e of gone) await main.waitFor(`!!${card(e)}`);
    expect(await state(main, l, entries)).toEqual(before);
    expect(keptAside(l)).toEqual([]);
    await main.waitQuiet();
    expect((await toastText(main)).some((t) => t.includes("Deleted"))).toBe(false);
  });

  it("Ctrl+Z undoes, Ctrl+Shift+Z deletes again, and after 10 s the files are in the trash and Undo does nothing", async () => {
    const { l, main, entries } = await setUp(2);
    const [e] = entries;
    const before = await state(main, l, [e]);
    const bytes = readFileSync(libFile(l, e));

    await deleteEntries(main, [e]);
    await main.waitFor(`!${card(e)}`);
    await waitUntil("the notification", async () => (await toastText(main)).some((t) => t.includes("Deleted 1 entry")));
    await key(main, "z", 2);
    await main.waitFor(`!!${card(e)}`);
    expect(await state(main, l, [e])).toEqual(before);

    await key(main, "Z", 2 | 8);
    await main.waitFor(`!${card(e)}`);
    await waitUntil("the notification", async () => (await toastText(main)).some((t) => t.includes("Deleted 1 entry")));
    const name = `picture 0.${e.extension}`;
    await waitUntil(`${name} in the trash`, () => existsSync(join(trashFiles(l), name)) && keptAside(l).length === 0, 40000);
    expect(readFileSync(join(trashFiles(l), name)).equals(bytes)).toBe(true);
    const info = readFileSync(join(l.home, ".local/share/Trash/info", `${name}.trashinfo`), "utf8");
    // Restored from the trash, it comes back as the library file, which the next start adopts.
    expect(decodeURIComponent(/Path=(.*)/.exec(info)![1])).toBe(libFile(l, e));
    await waitUntil("the batch's folder to go", () => keptAside(l).length === 0);
    expect(existsSync(thumb(l, e))).toBe(false);
    expect(existsSync(libFile(l, e))).toBe(false);

    await key(main, "z", 2);
    await main.waitQuiet();
    expect(await sql(main, "SELECT uuid FROM library WHERE uuid = $1", [e.uuid])).toEqual([]);
    expect(existsSync(libFile(l, e))).toBe(false);
  });

  it("an orderly quit during the undo time leaves the files in the trash and nothing kept aside", async () => {
    const { l, main, entries } = await setUp(2);
    const [e] = entries;
    const bytes = readFileSync(libFile(l, e));
    await deleteEntries(main, [e]);
    await waitUntil("the files kept aside", () => keptAside(l).length === 1 && !existsSync(libFile(l, e)));
    const app = apps[0];
    app.proc.kill("SIGTERM");
    expect(await app.waitForExit()).toBe(0);
    const name = `picture 0.${e.extension}`;
    expect(readFileSync(join(trashFiles(l), name)).equals(bytes)).toBe(true);
    expect(keptAside(l)).toEqual([]);
    expect(existsSync(libFile(l, e)) || existsSync(thumb(l, e))).toBe(false);
  });

  it("after a kill -9 during the undo time, the next start leaves each file restored or in the trash, and no row without a file", async () => {
    const { l, main, entries } = await setUp(5);
    const [deleted, cutShort, restoring, other] = entries;
    const restoringBefore = await state(main, l, [restoring]);
    const bytes = (e: Imported) => readFileSync(libFile(l, e));
    const deletedBytes = bytes(deleted);
    const cutShortBytes = bytes(cutShort);

    // A delete in its undo time.
    await deleteEntries(main, [deleted]);
    await waitUntil("the files kept aside", () => keptAside(l).length === 1 && !existsSync(libFile(l, deleted)));
    // A delete killed between its rows and its files: the record, no row, the file still in lib/.
    const repo = (body: string) => main.withContext(isRepository, body);
    const batchOf = (n: number) => `5d1c7a52-93b4-4c1e-8f0a-2b3c4d5e6f7${n}`;
    const begin = async (e: Imported, batch: string) => {
      const taken = await repo(`(r) => r.takeOutEntries([${JSON.stringify(e.uuid)}])`);
      expect(await main.invoke("set_aside_begin", { appDirIncoming: l.dir, batch, entries: taken })).toMatchObject({ ok: true });
      await repo(`(r) => r.deleteEntries([${JSON.stringify(e.uuid)}])`);
    };
    await begin(cutShort, batchOf(1));
    // An undo killed after its files were back, before its rows.
    await begin(restoring, batchOf(2));
    for (const direction of ["aside", "back"])
      expect(await main.invoke("set_aside_move", { appDirIncoming: l.dir, batch: batchOf(2), direction })).toMatchObject({ ok: true });
    expect(existsSync(libFile(l, restoring))).toBe(true);
    expect(await sql(main, "SELECT uuid FROM library WHERE uuid = $1", [restoring.uuid])).toEqual([]);

    apps[0].proc.kill("SIGKILL");
    await apps[0].waitForExit();
    expect(keptAside(l)).toHaveLength(3);

    const again = await start(l);
    await waitUntil("every batch finished", () => keptAside(l).length === 0, 40000);
    await again.waitFor(`!!${card(restoring)}`);
    // In the trash under their names.
    expect(readFileSync(join(trashFiles(l), `picture 0.${deleted.extension}`)).equals(deletedBytes)).toBe(true);
    expect(readFileSync(join(trashFiles(l), `picture 1.${cutShort.extension}`)).equals(cutShortBytes)).toBe(true);
    for (const e of [deleted, cutShort]) {
      expect(existsSync(libFile(l, e)) || existsSync(thumb(l, e))).toBe(false);
      expect(await sql(again, "SELECT uuid FROM library WHERE uuid = $1", [e.uuid])).toEqual([]);
    }
    // The undo finished: the row as it was, with its tags and facts.
    expect(await state(again, l, [restoring])).toEqual(restoringBefore);
    // No row without its file, and the untouched entry untouched.
    const rows = await sql<{ uuid: string; extension: string }[]>(again, "SELECT uuid, extension FROM library");
    expect(rows.map((r) => r.uuid).sort()).toEqual([restoring, other, entries[4]].map((e) => e.uuid).sort());
    for (const r of rows) expect(existsSync(`${l.dir}lib/${r.uuid}.${r.extension}`)).toBe(true);
  });
});

// Facts per entry and duplicates, in the real app: a library made by the
// previous release gets its entries' facts in the background; content the
// library already holds is left out by drop, dialog and inbox (and taken when
// the setting says so); the Duplicates view groups a resized and a
// recompressed copy with their original and keeps one with the group's tags.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { inflateSync } from "node:zlib";
import { buildDir, waitUntil, type Page, type RunningApp } from "../harness/app";
import { colourPng, rgbPng, tinyGif } from "../harness/images";
import { isBus, newLibrary, sql, startLibraryApp, type Library } from "../harness/library";
import { answerDialog, chooseMenuItem, dropFiles, testHooksEnv } from "../harness/native-input";

const sha256 = (b: Buffer) => createHash("sha256").update(b).digest("hex");
const isRepository = `(v) => typeof v.setTagsForEntry === "function" && typeof v.keepOne === "function"`;
const isSettings = `(v) => typeof v.setImportDuplicates === "function"`;
const shotDir = "/tmp/shots/i17-facts/";
/** The page's own remote-debugging connection, for the domain the harness does not wrap. */
const emulation = (p: Page) =>
  (p as unknown as { client: { Emulation: { setEmulatedMedia(p: { features: { name: string; value: string }[] }): Promise<void> } } }).client.Emulation;

/** Rows written by the previous release: the bridge with the migrations alone, as it had them. */
function previousReleaseLibrary(lib: Library, entries: { uuid: string; extension: string; bytes: Buffer }[]) {
  mkdirSync(lib.dir + "lib", { recursive: true });
  mkdirSync(lib.dir + "thumbs", { recursive: true });
  const conn = "sqlite:" + lib.dir + "kivara.db";
  const lines = [
    { op: "register", args: { db: conn } },
    { op: "load", args: { db: conn } },
    ...entries.map((e) => ({ op: "execute", args: { db: conn, query: "INSERT INTO library (uuid, extension) VALUES ($1, $2);", values: [e.uuid, e.extension] } })),
  ].map((l, i) => JSON.stringify({ id: i + 1, ...l }));
  const cli = process.env.KIVARA_SQL_CLI ?? join(buildDir, "kivara-sql-cli");
  const run = spawnSync(cli, ["--migrations-only"], { input: lines.join("\n") + "\n", encoding: "utf8" });
  const answers = run.stdout.trim().split("\n").map((l) => JSON.parse(l) as { ok: boolean; error?: string });
  expect(answers.filter((a) => !a.ok), run.stderr).toEqual([]);
  for (const e of entries) writeFileSync(`${lib.dir}lib/${e.uuid}.${e.extension}`, e.bytes);
}

interface FactsRow {
  uuid: string;
  name: string | null;
  size: number;
  width: number | null;
  height: number | null;
  frames: number | null;
  sha256: string | null;
  dhash: string | null;
}

const factsOf = (main: Page) =>
  sql<FactsRow[]>(main, "SELECT uuid, name, size, width, height, frames, sha256, CAST(dhash AS TEXT) AS dhash FROM entry_facts ORDER BY uuid");
const libraryRows = (main: Page) => sql<{ uuid: string; tags: string; description: string }[]>(main, "SELECT uuid, tags, description FROM library");
const libFiles = (lib: Library) => readdirSync(lib.dir + "lib").sort();

/** Every notification's title and details, in the order first shown. */
const notes = (main: Page) => main.evaluate<string[]>("window.__notes.splice(0)");

describe("facts and duplicates", () => {
  let lib: Library;
  let app: RunningApp;
  let main: Page;
  const oldPng = colourPng(48, 32, 3);
  const old = [
    { uuid: "00000000-0000-4000-8000-000000000001", extension: "png", bytes: oldPng },
    { uuid: "00000000-0000-4000-8000-000000000002", extension: "gif", bytes: tinyGif },
  ];

  beforeAll(async () => {
    lib = newLibrary();
    previousReleaseLibrary(lib, old);
    writeFileSync(lib.dir + "../.settings", JSON.stringify({ "enable-inbox": true }));
    // Where the Import dialog opens.
    mkdirSync(join(lib.home, "Downloads"));
    mkdirSync(join(lib.home, ".config"), { recursive: true });
    writeFileSync(join(lib.home, ".config/user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
    ({ app, main } = await startLibraryApp(lib, { env: testHooksEnv }));
    await main.evaluate(`(() => {
      window.__notes = [];
      const note = () => {
        for (const t of document.querySelectorAll("[data-sonner-toast]")) {
          const text = [t.querySelector("[data-title]")?.textContent ?? "", ...[...t.querySelectorAll("[data-description] li")].map((li) => li.textContent)].join(" | ");
          if (text && !window.__notes.includes(text)) window.__notes.push(text);
        }
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    })()`);
  }, 120000);
  afterAll(async () => {
    await app?.stop();
    if (lib) rmSync(lib.home, { recursive: true, force: true });
  });

  it("entries of the previous release get their facts after start, without a name", async () => {
    const rows = await waitUntil("the backfill", async () => {
      const r = await factsOf(main);
      return r.length === 2 && r.every((f) => f.sha256) && r;
    });
    expect(rows.map(({ dhash, ...f }) => ({ ...f, hashed: dhash !== null }))).toEqual([
      { uuid: old[0].uuid, name: null, size: oldPng.length, width: 48, height: 32, frames: 1, sha256: sha256(oldPng), hashed: true },
      // One pixel: no brightness step, so the hash is all zeros, but known.
      { uuid: old[1].uuid, name: null, size: tinyGif.length, width: 1, height: 1, frames: 1, sha256: sha256(tinyGif), hashed: true },
    ]);
  });

  it("content already in the library is left out by drop, dialog and inbox, and named", async () => {
    const before = libFiles(lib);
    const dropped = lib.sources + "dropped-again.png";
    // The dialog offers GIFs, from a folder a person would choose from.
    const chosen = ["chosen-again.gif", "chosen-twice.gif"].map((n) => join(lib.home, "Downloads", n));
    writeFileSync(dropped, oldPng);
    for (const c of chosen) writeFileSync(c, tinyGif);
    await notes(main);

    expect(await dropFiles(main, "main", [dropped])).toBe(true);
    await waitUntil("the drop's summary", async () => (await main.evaluate<string[]>("window.__notes")).some((n) => n.startsWith("Import complete!")));
    await chooseMenuItem(main, "main", "import");
    await answerDialog(main, { files: chosen });
    await waitUntil("the dialog's summary", async () => (await main.evaluate<string[]>("window.__notes")).filter((n) => n.startsWith("Import complete!")).length === 2);

    const inboxed = lib.dir + "inbox/inboxed-again.png";
    writeFileSync(inboxed, oldPng);
    const past = new Date(Date.now() - 60000);
    utimesSync(inboxed, past, past);
    await waitUntil("the inbox file's removal", () => !existsSync(inboxed), 30000);
    await waitUntil("the inbox's notification", async () => (await main.evaluate<string[]>("window.__notes")).includes("inboxed-again.png: already in your library"));

    expect(await notes(main)).toEqual(
      expect.arrayContaining([
        "Import complete! | dropped-again.png: already in your library",
        "Import complete! | chosen-again.gif: already in your library | chosen-twice.gif: already in your library",
        "inboxed-again.png: already in your library",
      ]),
    );
    await main.waitQuiet();
    expect((await libraryRows(main)).length).toBe(2);
    expect(libFiles(lib)).toEqual(before);
    expect(readdirSync(lib.dir + "thumbs").filter((n) => !before.some((b) => b.startsWith(n.slice(0, 36))))).toEqual([]);
  });

  it("with Import duplicates anyway, the same content becomes a new entry with its name", async () => {
    await main.withContext(isSettings, "(settings) => settings.setImportDuplicates(true)");
    const dropped = lib.sources + "kept-anyway.png";
    writeFileSync(dropped, oldPng);
    expect(await dropFiles(main, "main", [dropped])).toBe(true);
    await waitUntil("the new row", async () => (await libraryRows(main)).length === 3);
    const named = (await factsOf(main)).filter((f) => f.name === "kept-anyway.png");
    expect(named).toMatchObject([{ size: oldPng.length, width: 48, height: 32, frames: 1, sha256: sha256(oldPng) }]);
    expect(libFiles(lib)).toContain(named[0].uuid + ".png");
    expect(await sql(main, "SELECT extension FROM library WHERE uuid = $1", [named[0].uuid])).toEqual([{ extension: "png" }]);
    await main.withContext(isSettings, "(settings) => settings.setImportDuplicates(false)");
  });

  it("the Duplicates view groups a resized and a recompressed copy with the original; Keep this one merges tags", async () => {
    const original = colourPng(240, 180, 11);
    // The same drawing at half the size, and the same pixels deflated otherwise.
    const resized = colourPng(120, 90, 11);
    const files: Record<string, Buffer> = {
      "original.png": original,
      "resized.png": resized,
      "recompressed.png": recompress(original),
      "unrelated.png": waves(240, 180),
    };
    for (const [n, b] of Object.entries(files)) writeFileSync(lib.sources + n, b);
    expect(new Set(Object.values(files).map(sha256)).size).toBe(4);
    expect(await dropFiles(main, "main", Object.keys(files).map((n) => lib.sources + n))).toBe(true);
    const byName = await waitUntil("the four rows", async () => {
      const f = (await factsOf(main)).filter((r) => r.name && r.name in files);
      return f.length === 4 && Object.fromEntries(f.map((r) => [r.name!, r.uuid]));
    });

    await main.withContext(isRepository, `async (repo) => {
      await repo.setTagsForEntry(${JSON.stringify(byName["original.png"])}, ["cat", "typing"]);
      await repo.setTagsForEntry(${JSON.stringify(byName["resized.png"])}, ["funny", "cat"]);
      await repo.updateEntry(${JSON.stringify(byName["resized.png"])}, "a cat at a keyboard");
      await repo.updateEntry(${JSON.stringify(byName["recompressed.png"])}, "a cat at a keyboard");
    }`);

    await main.clickButton("Duplicates");
    await main.waitFor(`document.querySelectorAll('[data-testid="duplicate-group"]').length > 0`, 20000);
    await main.waitQuiet();
    const groups = await main.evaluate<string[][]>(
      `[...document.querySelectorAll('[data-testid="duplicate-group"]')].map((g) => [...g.querySelectorAll("figure[data-uuid]")].map((f) => f.dataset.uuid).sort())`,
    );
    const near = [byName["original.png"], byName["resized.png"], byName["recompressed.png"]].sort();
    expect(groups).toContainEqual(near);
    expect(groups.flat()).not.toContain(byName["unrelated.png"]);
    // Each copy says what tells it apart: its name, dimensions and size.
    const caption = (name: string) => main.evaluate<string>(`document.querySelector('figure[data-uuid="${byName[name]}"] figcaption').textContent`);
    for (const name of ["original.png", "resized.png"]) {
      await main.waitFor(`/×/.test(document.querySelector('figure[data-uuid="${byName[name]}"] figcaption')?.textContent ?? "")`);
      expect(await caption(name)).toMatch(new RegExp(`^${name.replace(".", "\\.")}\\d+ × \\d+ · [\\d.]+ (bytes|KB|MB)$`));
    }

    mkdirSync(shotDir, { recursive: true });
    for (const scheme of ["light", "dark"]) {
      await emulation(main).setEmulatedMedia({ features: [{ name: "prefers-color-scheme", value: scheme }] });
      await main.waitQuiet();
      writeFileSync(`${shotDir}duplicates-${scheme}.png`, await main.screenshot());
    }
    await emulation(main).setEmulatedMedia({ features: [] });

    const tagsChanged = await main.withContext<number>(isBus, `(bus) => { window.__tagsChanged = 0; bus.subscribe((m) => { if (m.type === "tags:changed") window.__tagsChanged++; }); return 0; }`);
    expect(tagsChanged).toBe(0);
    await main.evaluate(`document.querySelector('figure[data-uuid="${byName["original.png"]}"] button').click()`);
    await waitUntil("the others' removal", async () => (await libraryRows(main)).length === 3 + 4 - 2);
    await main.waitQuiet();

    const kept = (await libraryRows(main)).find((r) => r.uuid === byName["original.png"])!;
    expect(kept.tags.split(" ").sort()).toEqual(["cat", "funny", "typing"]);
    expect(kept.description).toBe("a cat at a keyboard");
    expect(await main.evaluate<number>("window.__tagsChanged")).toBe(1);
    const links = await sql<{ tag: string }[]>(main, "SELECT tag FROM library_tags WHERE library_uuid = $1 ORDER BY tag", [byName["original.png"]]);
    expect(links.map((l) => l.tag)).toEqual(["cat", "funny", "typing"]);
    // Their facts went with their rows; their files to the trash.
    expect((await factsOf(main)).map((f) => f.uuid)).not.toContain(byName["resized.png"]);
    const theirs = (names: string[]) => names.filter((n) => n.startsWith(byName["resized.png"]) || n.startsWith(byName["recompressed.png"]));
    await waitUntil("their files' removal", () => theirs(libFiles(lib)).length === 0);
    // In the trash under the names they were imported with.
    expect(readdirSync(join(lib.home, ".local/share/Trash/files")).filter((n) => /^(resized|recompressed)\.png$/.test(n)).sort()).toEqual([
      "recompressed.png",
      "resized.png",
    ]);
    await main.waitFor(
      `[...document.querySelectorAll('[data-testid="duplicate-group"]')].every((g) => !g.querySelector('figure[data-uuid="${byName["resized.png"]}"]'))`,
      20000,
    );
  });
});

/** Grey waves across: brightness steps where colourPng's drawings have none. */
function waves(width: number, height: number): Buffer {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const v = Math.round(128 + 100 * Math.sin((x / width) * 2 * Math.PI * 3.5 + (y / height) * Math.PI * 2));
      rows.fill(v, y * (width * 3 + 1) + 1 + x * 3, y * (width * 3 + 1) + 4 + x * 3);
    }
  }
  return rgbPng(width, height, rows);
}

/** The same pixels in a PNG deflated at another level: other bytes, the same picture. */
function recompress(png: Buffer): Buffer {
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  // colourPng's scanlines are not kept, so the picture is decoded from its one IDAT chunk.
  const length = png.readUInt32BE(33);
  const idat = png.subarray(41, 41 + length);
  return rgbPng(width, height, inflateSync(idat), 1);
}

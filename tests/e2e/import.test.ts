// Imports, thumbnails and the start-up recovery of the library, driven from the
// real page of the real app.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { randomUUID } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, symlinkSync, unlinkSync, utimesSync, writeFileSync } from "node:fs";
import { RunningApp, waitUntil, type Page } from "../harness/app";
import { invokeAll, newLibrary, type Library } from "../harness/library";
import { jpegSize, slowThumbnailGif, tinyGif } from "../harness/images";

const UUID_FILE = /^([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})\.([^.]+)$/;

/** Starts the app and waits for the library window (its folders made; the recovery follows the first page). */
async function startApp(lib: Library): Promise<{ app: RunningApp; main: Page }> {
  const app = await RunningApp.start({ home: lib.home });
  const main = await app.page("main");
  await main.waitFor(`!!document.querySelector('[data-testid="counts"]')`, 40000);
  return { app, main };
}

const rowsOf = async (main: Page, lib: Library) => {
  const r = await main.invoke("plugin:sql|select", {
    db: "sqlite:" + lib.dir + "kivara.db",
    query: "SELECT uuid, extension FROM library",
    values: [],
  });
  if (!r.ok) throw new Error(String(r.value));
  return r.value as { uuid: string; extension: string }[];
};

describe("one running app", () => {
  let lib: Library;
  let app: RunningApp;
  let main: Page;
  beforeAll(async () => {
    lib = newLibrary();
    ({ app, main } = await startApp(lib));
  });
  afterAll(async () => {
    await app?.stop();
    rmSync(lib.home, { recursive: true, force: true });
  });

  const importFile = async (path: string) => {
    const r = await main.invoke("handle_file_drop_event", { path, appDirIncoming: lib.dir });
    if (!r.ok) throw new Error(String(r.value));
    return JSON.parse(r.value as string) as { uuid: string; extension: string };
  };

  it("imports an empty file of every accepted format without a thumbnail, and keeps running", async () => {
    // One empty GIF or WebP used to abort the whole app inside the image library.
    const extensions = ["gif", "GIF", "png", "jpg", "jpeg", "jpe", "jfif", "webp", "tif", "tiff", "hdr", "pnm", "ppm", "pgm", "pbm", "pfm", "exr", "heic", "heif", "avif", "jxl", "jp2", "j2k", "bmp", "ico", "cur", "dds", "ff", "qoi"];
    const paths = extensions.map((ext) => {
      const p = lib.sources + "empty." + ext;
      writeFileSync(p, "");
      return p;
    });
    const answers = await invokeAll(main, "handle_file_drop_event", paths.map((path) => ({ path, appDirIncoming: lib.dir })));
    for (const [i, a] of answers.entries()) {
      expect(a.ok, paths[i]).toBe(true);
      const { uuid, extension } = JSON.parse(a.value as string);
      expect(extension).toBe(extensions[i].toLowerCase());
      expect(statSync(`${lib.dir}lib/${uuid}.${extension}`).size).toBe(0);
      expect(existsSync(`${lib.dir}thumbs/${uuid}.jpg`), paths[i]).toBe(false);
    }
    expect(app.exitCode).toBeNull();
    writeFileSync(lib.sources + "after.gif", tinyGif);
    const after = await importFile(lib.sources + "after.gif");
    expect(existsSync(`${lib.dir}thumbs/${after.uuid}.jpg`)).toBe(true);
  });

  it("imports a symlinked source as the file it leads to: that file's extension and thumbnail", async () => {
    // What counts is the name at the end of every link, as the file system
    // resolves it: a link's own name may promise another type or none.
    const dir = lib.sources + "links/";
    mkdirSync(dir + "real-folder", { recursive: true });
    writeFileSync(dir + "real-b.gif", tinyGif);
    writeFileSync(dir + "real-folder/inside.gif", tinyGif);
    writeFileSync(dir + "blob", tinyGif);
    symlinkSync(dir + "real-b.gif", dir + "a.png");
    symlinkSync("a.png", dir + "chain.jpg");
    symlinkSync(dir + "real-b.gif", dir + "no-extension");
    symlinkSync(dir + "real-folder", dir + "folder.png");
    symlinkSync(dir + "blob", dir + "named.gif");
    const cases: [string, string | RegExp][] = [
      ["a.png", "gif"],
      ["chain.jpg", "gif"],
      ["no-extension", "gif"],
      ["folder.png/inside.gif", "gif"],
      ["named.gif", /no extension/],
    ];
    for (const [name, expected] of cases) {
      const r = await main.invoke("handle_file_drop_event", { path: dir + name, appDirIncoming: lib.dir });
      if (expected instanceof RegExp) {
        expect(r.ok, name).toBe(false);
        expect(String(r.value), name).toMatch(expected);
        continue;
      }
      expect(r.ok, `${name}: ${String(r.value)}`).toBe(true);
      const { uuid, extension, noThumbnail } = JSON.parse(r.value as string);
      expect([extension, noThumbnail], name).toEqual([expected, undefined]);
      expect(readFileSync(`${lib.dir}lib/${uuid}.${expected}`), name).toEqual(tinyGif);
      expect(jpegSize(readFileSync(`${lib.dir}thumbs/${uuid}.jpg`)), name).toMatchObject({ width: 400, height: 400 });
    }
  });

  it("create_thumbnail makes an entry's thumbnail again from its names", async () => {
    writeFileSync(lib.sources + "again.gif", tinyGif);
    const { uuid } = await importFile(lib.sources + "again.gif");
    const thumbnail = `${lib.dir}thumbs/${uuid}.jpg`;
    unlinkSync(thumbnail);

    const r = await main.invoke("create_thumbnail", { uuid, extension: "gif", appDirIncoming: lib.dir });

    // Answered with the generation of the thumbnailer that made it.
    expect(r).toEqual({ ok: true, value: 1 });
    expect(jpegSize(readFileSync(thumbnail))).toEqual({ width: 400, height: 400, progressive: false });
    expect(readdirSync(lib.dir + "thumbs").filter((n) => n.startsWith("."))).toEqual([]);
  });

  it("create_thumbnail refuses what is not an entry's names and answers the codec's error", async () => {
    // A GIF's signature and then words: imported, but nothing decodes.
    writeFileSync(lib.sources + "words.gif", "GIF89a just words");
    const words = await importFile(lib.sources + "words.gif");
    const uuid = "0f8e6c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
    const thumbsBefore = readdirSync(lib.dir + "thumbs").sort();
    const cases: { args: Record<string, unknown>; error: string | RegExp }[] = [
      { args: { extension: "gif", appDirIncoming: lib.dir }, error: "invalid args `uuid` for command `create_thumbnail`: command create_thumbnail missing required key uuid" },
      { args: { uuid: 7, extension: "gif", appDirIncoming: lib.dir }, error: "invalid args `uuid` for command `create_thumbnail`: invalid type: integer `7`, expected a string" },
      { args: { uuid, appDirIncoming: lib.dir }, error: "invalid args `extension` for command `create_thumbnail`: command create_thumbnail missing required key extension" },
      { args: { uuid, extension: "gif" }, error: "invalid args `appDirIncoming` for command `create_thumbnail`: command create_thumbnail missing required key appDirIncoming" },
      { args: { uuid: "../../../../etc/passwd", extension: "gif", appDirIncoming: lib.dir }, error: /^invalid uuid/ },
      { args: { uuid: uuid.toUpperCase(), extension: "gif", appDirIncoming: lib.dir }, error: /^invalid uuid/ },
      { args: { uuid, extension: "", appDirIncoming: lib.dir }, error: /^invalid extension/ },
      { args: { uuid, extension: "gif/../../../x", appDirIncoming: lib.dir }, error: /^invalid extension/ },
      { args: { uuid, extension: "gif\u0000", appDirIncoming: lib.dir }, error: /^invalid extension/ },
      { args: { uuid, extension: "gif", appDirIncoming: "e2e-lib/" }, error: /^invalid appDirIncoming/ },
      { args: { uuid, extension: "gif", appDirIncoming: lib.dir + "planted.sh\u0000" }, error: /^invalid appDirIncoming/ },
      { args: { uuid, extension: "gif", appDirIncoming: "/tmp/" }, error: /^not a data directory set up with setup_database/ },
      // Well-formed names, but nothing to decode.
      { args: { uuid, extension: "gif", appDirIncoming: lib.dir }, error: /^cannot open .*No such file/ },
      { args: { uuid: words.uuid, extension: "gif", appDirIncoming: lib.dir }, error: /^cannot open / },
    ];
    for (const c of cases) {
      const r = await main.invoke("create_thumbnail", c.args);
      expect(r.ok, JSON.stringify(c.args)).toBe(false);
      if (typeof c.error === "string") expect(r.value).toBe(c.error);
      else expect(r.value).toMatch(c.error);
    }
    expect(readdirSync(lib.dir + "thumbs").sort()).toEqual(thumbsBefore);
    expect(app.exitCode).toBeNull();
  });
});

describe("recovery at start", () => {
  let lib: Library;
  let app: RunningApp | undefined;
  beforeAll(() => {
    lib = newLibrary();
  });
  afterAll(async () => {
    await app?.stop();
    RunningApp.killByHome(lib.home);
    rmSync(lib.home, { recursive: true, force: true });
  });

  it("after a kill during 300 imports every library file has its row and thumbnail, and no partial remains", { timeout: 180000 }, async () => {
    // Slow thumbnails keep the burst running at the kill.
    const slowGif = slowThumbnailGif();
    const paths = Array.from({ length: 300 }, (_, i) => {
      const p = `${lib.sources}burst-${i}.gif`;
      writeFileSync(p, slowGif);
      return p;
    });
    let main: Page;
    ({ app, main } = await startApp(lib));
    // Fired from the page at once, answers not awaited: nothing inserts rows for
    // them, as when the window dies before the answers come back.
    await main.evaluate(`(async () => {
      const ch = await window.__SHELL__.channel;
      ${JSON.stringify(paths)}.forEach((path, i) =>
        ch.invoke(800000000 + i, "handle_file_drop_event", JSON.stringify({ path, appDirIncoming: ${JSON.stringify(lib.dir)} })));
    })()`);
    // Some have landed and the rest are under way.
    await waitUntil("the first imports in lib/", () => readdirSync(lib.dir + "lib").filter((n) => UUID_FILE.test(n)).length >= 5, 60000);
    app.proc.kill("SIGKILL");
    await app.waitForExit();
    await app.stop();

    const libraryFiles = () => readdirSync(lib.dir + "lib").filter((n) => UUID_FILE.test(n));
    const landed = libraryFiles();
    expect(landed.length).toBeGreaterThan(0);
    console.log(`${landed.length} of 300 imports had landed in lib/ at the kill`);
    // Leftovers of a copy cut short, and a file no import made.
    const partial = `.${"1a2b3c4d-0000-4000-8000-000000000000"}.gif.part`;
    writeFileSync(lib.dir + "lib/" + partial, "half");
    writeFileSync(lib.dir + "lib/notes.txt", "mine");

    ({ app, main } = await startApp(lib));
    // The recovery runs once the first page is painted: the host's half, then
    // the rows.
    await app.waitForOutput(/Recovery of .*: listed, \d+ without a row/, "stdout", 60000);

    const files = libraryFiles();
    const rowNames = async () => (await rowsOf(main, lib)).map((r) => `${r.uuid}.${r.extension}`).sort();
    await waitUntil("a row for every library file", async () => (await rowNames()).length >= files.length, 60000);
    expect(await rowNames()).toEqual(files.sort());
    expect(readdirSync(lib.dir + "lib").filter((n) => n.endsWith(".part"))).toEqual([]);
    expect(existsSync(lib.dir + "lib/notes.txt")).toBe(true);
    // The thumbnails the kill cut off are made again in the background.
    await waitUntil(
      "every thumbnail",
      () => files.every((f) => existsSync(`${lib.dir}thumbs/${UUID_FILE.exec(f)![1]}.jpg`)),
      120000,
      500,
    );
    expect(readdirSync(lib.dir + "thumbs").filter((n) => n.endsWith(".part"))).toEqual([]);
    // The window was told: its total counts the recovered entries.
    await main.waitFor(`document.querySelector('[data-testid="counts"]').textContent.endsWith("/ ${files.length}")`);
  });
});

// An orderly exit leaves a marker of the library folders' state; the next
// start trusts it only while both folders are unchanged. To show that a start
// did not list lib/, a file is planted there and the folder's time put back
// as the marker recorded it would be: only a listing could find that file.
describe("recovery after an orderly exit", () => {
  let lib: Library;
  let app: RunningApp | undefined;
  beforeAll(() => {
    lib = newLibrary();
  });
  afterAll(async () => {
    await app?.stop();
    RunningApp.killByHome(lib.home);
    rmSync(lib.home, { recursive: true, force: true });
  });

  const marker = () => lib.dir + ".orderly-exit";
  const recoveryLine = (a: RunningApp) => a.waitForOutput(/Recovery of .*: (listed|skipped after an orderly exit), (\d+) without a row/, "stdout", 60000);
  const plant = () => {
    const name = `${randomUUID()}.gif`;
    writeFileSync(`${lib.dir}lib/${name}`, tinyGif);
    return name;
  };
  // The marker rewritten for the folders as they are now, a minute after
  // their last change: as if the plant had come before the exit.
  const pretendUnchanged = () => {
    const past = new Date(Date.now() - 60000);
    const lines = readFileSync(marker(), "utf8").split("\n");
    for (const [i, folder] of [[1, "lib"], [2, "thumbs"]] as const) {
      utimesSync(lib.dir + folder, past, past);
      const st = statSync(lib.dir + folder, { bigint: true });
      lines[i] = `${folder} ${st.dev} ${st.ino} ${st.mtimeNs / 1000000000n} ${st.mtimeNs % 1000000000n}`;
    }
    writeFileSync(marker(), lines.join("\n"));
  };

  it("skips the listing while the folders are unchanged, still gives the last session's imports their rows, and lists once they changed", { timeout: 180000 }, async () => {
    let main: Page;
    ({ app, main } = await startApp(lib));
    expect((await recoveryLine(app))[1]).toBe("listed");
    // An import whose row the page never wrote before the exit.
    writeFileSync(lib.sources + "late.gif", tinyGif);
    const r = await main.invoke("handle_file_drop_event", { path: lib.sources + "late.gif", appDirIncoming: lib.dir });
    expect(r.ok).toBe(true);
    const late = JSON.parse(r.value as string) as { uuid: string; extension: string };
    await app.stop();
    expect(existsSync(marker())).toBe(true);

    const hidden = plant();
    pretendUnchanged();
    ({ app, main } = await startApp(lib));
    const skipped = await recoveryLine(app);
    expect(skipped[1]).toBe("skipped after an orderly exit");
    expect(skipped[2]).toBe("1");
    await waitUntil("the late import's row", async () => (await rowsOf(main, lib)).some((row) => row.uuid === late.uuid), 60000);
    await main.waitQuiet();
    expect((await rowsOf(main, lib)).map((row) => `${row.uuid}.${row.extension}`)).toEqual([`${late.uuid}.gif`]);
    expect(existsSync(marker())).toBe(false);
    await app.stop();

    // Anything added since the exit (this plant, by another program) voids it.
    expect(existsSync(marker())).toBe(true);
    const added = plant();
    ({ app, main } = await startApp(lib));
    const listed = await recoveryLine(app);
    expect(listed[1]).toBe("listed");
    expect(listed[2]).toBe("2");
    await waitUntil("rows for both planted files", async () => (await rowsOf(main, lib)).length === 3, 60000);
    expect((await rowsOf(main, lib)).map((row) => `${row.uuid}.${row.extension}`).sort()).toEqual(
      [`${late.uuid}.gif`, hidden, added].sort(),
    );
  });
});

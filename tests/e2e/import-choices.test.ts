// How files get into a library, in the running app: what an empty library
// says, the import dialog's filters, File › Import Folder... over a tree with
// hidden folders, a file that is no image refused whatever its name, and WebP
// from the inbox listed under the type its frame count gives it.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { RunningApp, waitUntil, type Page } from "../harness/app";
import { animatedWebp, colourPng, stillWebp, tinyGif } from "../harness/images";
import { importFiles, newLibrary, sql, startLibraryApp, type Library } from "../harness/library";
import { answerDialog, chooseMenuItem, dropFiles, testHooksEnv } from "../harness/native-input";

const SHOTS = "/tmp/shots/i17-import";

interface Row {
  uuid: string;
  extension: string;
}

const rows = (main: Page) => sql<Row[]>(main, "SELECT uuid, extension FROM library ORDER BY uuid");
const toastTitles = (main: Page) =>
  main.evaluate<string[]>(`[...document.querySelectorAll("[data-sonner-toast] [data-title]")].map((t) => t.textContent)`);
const toastDetails = (main: Page) =>
  main.evaluate<string[]>(`[...document.querySelectorAll("[data-sonner-toast] [data-description] li")].map((t) => t.textContent)`);
const shownCards = (main: Page) =>
  main.evaluate<string[]>(`[...document.querySelectorAll('[data-testid="grid-area"] [role="gridcell"][data-uuid]')].map((c) => c.dataset.uuid).sort()`);

async function themeShot(main: Page, theme: "light" | "dark", name: string): Promise<void> {
  await main.evaluate(`localStorage.setItem("theme", ${JSON.stringify(theme)})`);
  await main.reload();
  await main.waitFor(`!!document.querySelector('[data-testid="empty-library"]') && document.documentElement.classList.contains("dark") === ${theme === "dark"}`, 40000);
  await main.waitQuiet();
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, name), await main.screenshot());
}

const isSettings = `(v) => typeof v.setImportDuplicates === "function"`;

describe("imports that make sense", () => {
  let lib: Library;
  let app: RunningApp;
  let main: Page;
  let outside: string;
  beforeAll(async () => {
    lib = newLibrary();
    outside = mkdtempSync(join(tmpdir(), "kivara-files-"));
    ({ app, main } = await startLibraryApp(lib, { env: testHooksEnv }));
  }, 120_000);
  afterAll(async () => {
    await app?.stop();
    rmSync(outside, { recursive: true, force: true });
  });

  it("an empty library shows how files get in: drop, Import... with every image kind, and the inbox to switch on", async () => {
    await main.waitFor(`!!document.querySelector('[data-testid="empty-library"]')`, 30000);
    const text = await main.evaluate<string>(`document.querySelector('[data-testid="empty-library"]').textContent`);
    expect(text).toContain("Drop GIFs and images");
    expect(await main.evaluate(`document.querySelector('[data-testid="inbox-folder"]').textContent`)).toBe(`${lib.dir}inbox`);
    await themeShot(main, "dark", "empty-library-dark.png");
    await themeShot(main, "light", "empty-library-light.png");

    await main.clickButton("Import...");
    const dialog = await answerDialog(main, { accept: false });
    expect(dialog).toMatchObject({
      kind: "file",
      mode: "files",
      filters: ["Image (*.gif)", "All images (*.gif *.png *.jpg *.jpeg *.webp)", "All files (*)"],
    });

    await main.clickButton("Enable inbox");
    await main.waitFor(`![...document.querySelectorAll("button")].some((b) => b.textContent === "Enable inbox")`);
    expect(await main.evaluate(`document.querySelector('[data-testid="empty-library"]').textContent`)).toContain(
      "Files saved into the inbox folder are imported:",
    );
  }, 120_000);

  it("File › Import Folder... takes every image under the folder, skips hidden ones and refuses what is no image", async () => {
    const tree = join(outside, "tree");
    const files: Record<string, Buffer | string> = {
      "a.gif": tinyGif,
      "b.PNG": colourPng(30, 20, 1),
      "sub/deeper/c.webp": stillWebp,
      "sub/fake.gif": "these are words, not a picture\n",
      "notes.txt": "shopping list",
      ".hidden/d.gif": tinyGif,
      "sub/.e.gif": tinyGif,
      "sub/.cache/deep/f.png": colourPng(10, 10, 2),
    };
    for (const [path, content] of Object.entries(files)) {
      mkdirSync(join(tree, path, ".."), { recursive: true });
      writeFileSync(join(tree, path), content);
    }

    await chooseMenuItem(main, "main", "import-folder");
    const dialog = await answerDialog(main, { folder: tree });
    expect(dialog).toMatchObject({ kind: "file", mode: "directory" });

    const title = "Imported 3 of 4 — 1 could not be imported";
    await waitUntil("the run's summary", async () => (await toastTitles(main)).includes(title), 60000);
    expect(await toastDetails(main)).toEqual(["fake.gif: not an image"]);
    expect((await rows(main)).map((r) => r.extension).sort()).toEqual(["gif", "png", "webp"]);
    expect(readdirSync(lib.dir + "lib")).toHaveLength(3);
    await main.waitFor(`document.querySelectorAll('[data-testid="grid-area"] [role="gridcell"]').length === 3`);
    expect(await main.evaluate(`document.querySelector('[data-testid="empty-library"]')`)).toBeNull();
  }, 120_000);

  it("a dropped notes.txt is refused as not an image and nothing of it lands in lib/", async () => {
    const notes = join(outside, "notes.txt");
    const pdf = join(outside, "paper.gif");
    writeFileSync(notes, "milk, bread, tea\n");
    writeFileSync(pdf, "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n");
    const before = readdirSync(lib.dir + "lib").length;

    expect(await dropFiles(main, "main", [notes, pdf])).toBe(true);

    const title = "Imported 0 of 2 — 2 could not be imported";
    await waitUntil("the run's summary", async () => (await toastTitles(main)).includes(title), 60000);
    expect((await toastDetails(main)).sort()).toEqual(["notes.txt: not an image", "paper.gif: not an image"]);
    expect(readdirSync(lib.dir + "lib")).toHaveLength(before);
    expect(await rows(main)).toHaveLength(before);
  }, 120_000);

  it("WebP files from the inbox are imported, told in one note, and listed as Animated or Image by their frames", async () => {
    const existing = await rows(main);
    // The still one is the folder import's c.webp again: taken all the same, so
    // that three entries show the rule.
    await main.withContext(isSettings, "(settings) => settings.setImportDuplicates(true)");
    writeFileSync(join(lib.dir, "inbox", "anim.webp"), animatedWebp);
    writeFileSync(join(lib.dir, "inbox", "still.webp"), stillWebp);
    writeFileSync(join(lib.dir, "inbox", "later.WEBP"), stillWebp);

    await waitUntil("the inbox imports", () => readdirSync(join(lib.dir, "inbox")).length === 0, 60000);
    await waitUntil("the inbox's note", async () => (await toastTitles(main)).some((t) => /^Imported [1-3] from the inbox$/.test(t)), 20000);
    const all = await rows(main);
    const added = all.filter((r) => !existing.some((e) => e.uuid === r.uuid));
    expect(added.map((r) => r.extension)).toEqual(["webp", "webp", "webp"]);

    await main.withContext(isSettings, "(settings) => settings.setImportDuplicates(false)");
    // Frame counts as the import recorded them in the entries' facts.
    const facts = await sql<{ uuid: string; name: string; frames: number }[]>(
      main,
      "SELECT uuid, name, frames FROM entry_facts WHERE uuid IN ($1, $2, $3) ORDER BY name",
      added.map((r) => r.uuid),
    );
    expect(facts.map((f) => [f.name, f.frames])).toEqual([["anim.webp", 2], ["later.WEBP", 1], ["still.webp", 1]]);
    const anim = facts[0];

    const animated = all.filter((r) => r.extension === "gif" || r.uuid === anim.uuid).map((r) => r.uuid).sort();
    const images = all.filter((r) => !animated.includes(r.uuid)).map((r) => r.uuid).sort();
    expect(images).toHaveLength(all.length - 2);
    for (const [type, want] of [["Animated", animated], ["Image", images]] as const) {
      await main.clickButton(type);
      await waitUntil(`the ${type} entries`, async () => JSON.stringify(await shownCards(main)) === JSON.stringify(want), 20000).catch(async (e) => {
        expect(await shownCards(main), type).toEqual(want);
        throw e;
      });
    }
  }, 120_000);
});

describe("thumbnails of an older thumbnailer", () => {
  it("are made again once in the background after the first page, and the grid shows the new ones", async () => {
    const lib = newLibrary();
    let { app, main } = await startLibraryApp(lib);
    try {
      // The start's background work (the facts of entries without them) is
      // over first, or it would give the rows below the facts they must lack.
      await waitUntil("the start's background work", () => main.console.some((c) => c.text.startsWith("Older thumbnails made again:")), 60000);
      writeFileSync(lib.sources + "photo.png", colourPng(60, 40, 3));
      writeFileSync(lib.sources + "dot.gif", tinyGif);
      // Rows written as an older release wrote them: no facts beside them.
      const [photo, dot] = await importFiles(main, lib, [lib.sources + "photo.png", lib.sources + "dot.gif"]);
      // The photo's thumbnail as an older thumbnailer left it (here: the wrong picture).
      const thumb = (uuid: string) => `${lib.dir}thumbs/${uuid}.jpg`;
      copyFileSync(thumb(dot.uuid), thumb(photo.uuid));
      const planted = readFileSync(thumb(photo.uuid));
      expect(await sql(main, "SELECT count(*) AS n FROM entry_facts")).toEqual([{ n: 0 }]);
      await app.stop({ keepHome: true });

      ({ app, main } = await startLibraryApp(lib));
      const madeAgain = (n: number) => waitUntil(`${n} made again`, () => main.console.some((c) => c.text === `Older thumbnails made again: ${n}`), 60000);
      await madeAgain(2);
      await waitUntil(
        "both recorded",
        async () => (await sql<{ n: number }[]>(main, "SELECT count(*) AS n FROM entry_facts WHERE thumbnail_generation = 1"))[0].n === 2,
        60000,
      );
      expect(readFileSync(thumb(photo.uuid)).equals(planted)).toBe(false);
      expect(readdirSync(lib.dir + "thumbs").filter((n) => n.startsWith("."))).toEqual([]);
      // The card already on screen asked for its new thumbnail.
      await main.waitFor(
        `[...document.querySelectorAll('[role="gridcell"][data-uuid="${photo.uuid}"] img')].some((i) => i.src.endsWith("?v=1") && i.complete && i.naturalWidth === 400)`,
      );

      // Once only: the next start makes none again.
      const remade = readFileSync(thumb(photo.uuid));
      await app.stop({ keepHome: true });
      ({ app, main } = await startLibraryApp(lib));
      await madeAgain(0);
      expect(readFileSync(thumb(photo.uuid)).equals(remade)).toBe(true);
      expect(await main.evaluate(`document.querySelector('[role="gridcell"][data-uuid="${photo.uuid}"] img')?.src.includes("?v=")`)).toBe(false);
    } finally {
      await app.stop();
      rmSync(lib.home, { recursive: true, force: true });
    }
  }, 180_000);
});

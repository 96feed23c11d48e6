// Files in by hand: File › Import... through the menu's own action and the real
// dialog, and drops delivered to a window as a user's drop is. Checked where a
// person and the disk see it: the notifications, the library total, the rows
// and the files.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { deflateSync } from "node:zlib";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { RunningApp, identifier, waitUntil, type Page } from "../harness/app";
import { tinyGif } from "../harness/images";
import { answerDialog, chooseMenuItem, dropFiles, testHooksEnv } from "../harness/native-input";

/** A valid PNG of the given size (1-bit grey, all black): large on screen, small on disk. */
function blankPng(width: number, height: number): Buffer {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (b: Buffer) => {
    let c = 0xffffffff;
    for (const x of b) c = crcTable[(c ^ x) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 1; // bit depth
  const raw = Buffer.alloc((1 + Math.ceil(width / 8)) * height); // filter byte 0 and zero bits per row
  return Buffer.concat([
    Buffer.from("89504e470d0a1a0a", "hex"),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

interface Setup {
  app: RunningApp;
  main: Page;
  home: string;
  dir: string;
  /** Outside the file scope, as a user's files are. */
  outside: string;
  downloads: string;
}

async function start(): Promise<Setup> {
  const home = mkdtempSync(join(tmpdir(), "kivara-home-"));
  const data = join(home, ".local/share", identifier) + "/";
  const dir = data + "library/";
  mkdirSync(dir, { recursive: true });
  writeFileSync(data + "spec.json", JSON.stringify({ appDir: dir }));
  // These runs import the same small GIF under many names; leaving out content
  // already in the library has its own test (facts-duplicates).
  writeFileSync(data + ".settings", JSON.stringify({ "import-duplicates": true }));
  // The Downloads folder as the desktop names it, not ~/Downloads.
  const downloads = join(home, "Fetched");
  mkdirSync(downloads);
  mkdirSync(join(home, ".config"), { recursive: true });
  writeFileSync(join(home, ".config/user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/Fetched"\n');
  const outside = mkdtempSync(join(tmpdir(), "kivara-files-"));
  const app = await RunningApp.start({ home, env: testHooksEnv });
  const main = await app.page("main");
  await main.waitFor(`!!document.querySelector('[data-testid="counts"]')`, 40000);
  // Every notification title and description, in order, and the bus's "gif:added" posts.
  await main.evaluate(`(() => {
    window.__seen = [];
    // Each title once, in the order shown; a replaced notification may linger
    // a moment beside its successor.
    const note = () => {
      for (const t of document.querySelectorAll("[data-sonner-toast]")) {
        const title = t.querySelector("[data-title]")?.textContent ?? "";
        if (!title) continue;
        const entry = { title, details: [...t.querySelectorAll("[data-description] li")].map((li) => li.textContent) };
        if (!window.__seen.some((e) => JSON.stringify(e) === JSON.stringify(entry))) window.__seen.push(entry);
      }
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  })()`);
  await main.withContext(
    "(v) => typeof v.post === 'function' && typeof v.subscribe === 'function'",
    "(bus) => { window.__added = 0; bus.subscribe((m) => { if (m.type === 'gif:added') window.__added++; }); }",
  );
  return { app, main, home, dir, outside, downloads };
}

/**
 * The page paints faster than one notification per import when imports are
 * quick, so some progress texts may never reach the screen; what did must be
 * these texts, in this order, ending with the last. (The exact sequence is
 * checked in the UI's own tests.)
 */
function expectShownInOrder(notes: { title: string }[], expected: string[]) {
  const titles = notes.map((n) => n.title);
  expect(titles.at(-1)).toBe(expected.at(-1));
  const positions = titles.map((t) => expected.indexOf(t));
  expect(titles.filter((_, i) => positions[i] < 0), "unexpected notifications").toEqual([]);
  expect(positions).toEqual([...positions].sort((x, y) => x - y));
}

const seen = (main: Page) => main.evaluate<{ title: string; details: string[] }[]>("window.__seen.splice(0)");
const added = (main: Page) => main.evaluate<number>("window.__added");
const total = async (main: Page) => Number((await main.evaluate<string>(`document.querySelector('[data-testid="counts"]').textContent`)).match(/(\d+)\s*$/)![1]);
const rows = async (s: Setup) => {
  const r = await s.main.invoke("plugin:sql|select", { db: "sqlite:" + s.dir + "kivara.db", query: "SELECT uuid, extension FROM library", values: [] });
  if (!r.ok) throw new Error(String(r.value));
  return r.value as { uuid: string; extension: string }[];
};
/** Every row has its library file, every library file its row, and nothing half-written is left. */
const expectWhole = async (s: Setup) => {
  const lib = readdirSync(s.dir + "lib");
  const thumbs = readdirSync(s.dir + "thumbs");
  expect([...lib, ...thumbs].filter((n) => n.startsWith(".") || n.endsWith(".part"))).toEqual([]);
  expect(lib.sort()).toEqual((await rows(s)).map((r) => `${r.uuid}.${r.extension}`).sort());
  return { lib, thumbs };
};

describe("files in", () => {
  let s: Setup;
  beforeAll(async () => {
    s = await start();
  });
  afterAll(async () => {
    await s?.app.stop();
    for (const d of [s?.home, s?.outside]) if (d) rmSync(d, { recursive: true, force: true });
  });

  it("Import... opens the dialog in Downloads and imports the chosen files one at a time", async () => {
    const files = ["a.gif", "b.gif", "words.gif"].map((n) => join(s.outside, n));
    writeFileSync(files[0], tinyGif);
    writeFileSync(files[1], tinyGif);
    // A GIF's signature and nothing after it: a damaged image is still taken.
    writeFileSync(files[2], "GIF89a but not a picture\n");
    const before = await added(s.main);

    await chooseMenuItem(s.main, "main", "import");
    const dialog = await answerDialog(s.main, { files });

    expect(dialog).toMatchObject({
      kind: "file",
      directory: s.downloads,
      filters: ["Image (*.gif)", "All images (*.gif *.png *.jpg *.jpeg *.webp)", "All files (*)"],
      mode: "files",
    });
    await waitUntil("the run's end", async () => (await added(s.main)) === before + 1);
    expectShownInOrder(await seen(s.main), [
      "Import in progress...",
      "Import in progress... (1 of 3)",
      "Import in progress... (2 of 3)",
      "Import in progress... (3 of 3)",
      "Import complete!",
    ]);
    expect(await s.main.evaluate(`document.querySelector("[data-sonner-toast] [data-description]")?.textContent`)).toBe(
      "words.gif: imported without a thumbnail (damaged)",
    );
    expect((await rows(s)).length).toBe(3);
    await waitUntil("the total", async () => (await total(s.main)) === 3);
    expect((await expectWhole(s)).thumbs.length).toBe(2);
  });

  it("a cancelled dialog imports nothing, says nothing and still posts gif:added", async () => {
    const before = await added(s.main);
    await seen(s.main);
    await chooseMenuItem(s.main, "main", "import");
    await answerDialog(s.main, { accept: false });
    await waitUntil("gif:added", async () => (await added(s.main)) === before + 1);
    expect(await seen(s.main)).toEqual([]);
    expect((await rows(s)).length).toBe(3);
  });

  it("a drop imports every path at once, names each failure and each missing thumbnail", async () => {
    const name = (n: string) => join(s.outside, n);
    writeFileSync(name("one.gif"), tinyGif);
    writeFileSync(name("two.gif"), tinyGif);
    writeFileSync(name("empty.gif"), "");
    writeFileSync(name("text.gif"), "hello, I am text\n"); // refused: no image, whatever its name
    writeFileSync(name("cut.gif"), tinyGif.subarray(0, 30));
    writeFileSync(name("huge.png"), blankPng(20000, 20000));
    writeFileSync(name("noextension"), tinyGif);
    mkdirSync(name("a folder"));
    const badName = Buffer.concat([Buffer.from(s.outside + "/bad-"), Buffer.from([0xff]), Buffer.from(".gif")]);
    writeFileSync(badName, tinyGif);
    const before = await added(s.main);
    await seen(s.main);

    const dropped = ["one.gif", "two.gif", "empty.gif", "text.gif", "cut.gif", "huge.png", "noextension", "a folder"].map(name);
    expect(await dropFiles(s.main, "main", [...dropped, badName])).toBe(true);

    await waitUntil("the run's end", async () => (await added(s.main)) === before + 1);
    const notes = await seen(s.main);
    expectShownInOrder(notes, [
      "Import in progress...",
      ...Array.from({ length: 9 }, (_, i) => `Import in progress... (${i + 1} of 9)`),
      "Imported 5 of 8 — 3 could not be imported",
    ]);
    expect(notes.at(-1)!.details.sort()).toEqual(
      [
        "empty.gif: imported without a thumbnail (empty file)",
        "text.gif: not an image",
        "cut.gif: imported without a thumbnail (damaged)",
        "huge.png: imported without a thumbnail (too large)",
        "noextension: no extension",
        "a folder: is a folder, skipped",
        "bad-\ufffd.gif: not found: its name is not valid UTF-8",
      ].sort(),
    );
    expect(notes.at(-1)!.title).toBe("Imported 5 of 8 — 3 could not be imported");
    expect(await added(s.main)).toBe(before + 1);
    expect((await rows(s)).length).toBe(3 + 5);
    await waitUntil("the total", async () => (await total(s.main)) === 8);
    expect((await expectWhole(s)).thumbs.length).toBe(2 + 2);
  });

  it("a drop on the settings window imports through the library window; a drag-out in progress suspends drops", async () => {
    const r = await s.main.invoke("plugin:window|create", { options: { label: "settings", url: "index.html", title: "Settings" } });
    expect(r.ok).toBe(true);
    await s.app.page("settings");
    writeFileSync(join(s.outside, "from-settings.gif"), tinyGif);
    const before = await added(s.main);

    expect(await dropFiles(s.main, "settings", [join(s.outside, "from-settings.gif")])).toBe(true);
    await waitUntil("the import", async () => (await added(s.main)) === before + 1);
    expect((await seen(s.main)).at(-1)!.title).toBe("Import complete!");
    expect((await rows(s)).length).toBe(9);

    const bus = "(v) => typeof v.post === 'function' && typeof v.subscribe === 'function'";
    await s.main.withContext(bus, "(b) => b.post({ type: 'drag:start' })");
    await dropFiles(s.main, "main", [join(s.outside, "one.gif")]);
    await waitUntil("the log line", () => s.main.console.some((c) => c.text === "Drag ignored..."));
    await s.main.withContext(bus, "(b) => b.post({ type: 'drag:end' })");
    await s.main.waitQuiet();
    expect((await rows(s)).length).toBe(9);
    expect(await added(s.main)).toBe(before + 1);
  });

  it("menu items act for the window they were chosen in: Import... and Import Folder... in the settings window open nothing", async () => {
    for (const id of ["import", "import-folder"]) {
      await chooseMenuItem(s.main, "settings", id);
      await expect(answerDialog(s.main, { accept: false }, 1500)).rejects.toThrow(/no dialog opened/);
    }
    await chooseMenuItem(s.main, "settings", "settings");
    await s.app.waitForOutput(/^gotosetting$/m);
    for (const id of ["undo", "redo"]) await chooseMenuItem(s.main, "main", id);
    await chooseMenuItem(s.main, "main", "about");
    const version = JSON.parse(readFileSync(join(__dirname, "../../ui/package.json"), "utf8")).version as string;
    const about = await answerDialog(s.main, { button: "OK" });
    expect(about).toMatchObject({ kind: "message", title: "About kivara", text: "kivara" });
    // Then what kivara is and its licence (tests/e2e/menus.test.ts reads them all).
    expect(about.informativeText?.split("\n")[0]).toBe(`Version ${version}`);
    await expect(chooseMenuItem(s.main, "main", "no-such-item")).rejects.toThrow(/no menu item/);
  });

  it("the library window is titled kivara, 800 × 600, never below 750 × 560; Full Screen acts on it", async () => {
    const win = async (op: string, args: Record<string, unknown> = {}) => {
      const r = await s.main.invoke(`plugin:window|${op}`, { label: "main", ...args });
      if (!r.ok) throw new Error(String(r.value));
      return r.value;
    };
    expect(await win("title")).toBe("kivara");
    expect(await win("inner_size")).toEqual({ width: 800, height: 600 });
    await win("set_size", { width: 500, height: 300 });
    expect(await win("inner_size")).toEqual({ width: 750, height: 560 });
    await win("set_size", { width: 800, height: 600 });
    // Zoom is in the macOS menu only; Linux desktops maximise from the title bar.
    for (const [id, query] of [["toggle-full-screen", "is_fullscreen"]]) {
      await chooseMenuItem(s.main, "main", id);
      await waitUntil(`${query} after ${id}`, async () => (await win(query)) === true);
      await chooseMenuItem(s.main, "main", id);
      await waitUntil(`not ${query} after ${id} again`, async () => (await win(query)) === false);
    }
  });

  it("Import... names a chosen file that does not exist instead of skipping it", async () => {
    const files = ["c.gif", "gone.gif"].map((n) => join(s.outside, n));
    writeFileSync(files[0], tinyGif);
    const before = await added(s.main);
    const entries = (await rows(s)).length;

    await chooseMenuItem(s.main, "main", "import");
    await answerDialog(s.main, { files });

    await waitUntil("the run's end", async () => (await added(s.main)) === before + 1);
    await waitUntil("the failure named", async () =>
      (await s.main.evaluate<string | undefined>(`document.querySelector("[data-sonner-toast] [data-description]")?.textContent`)) === "gone.gif: not found",
    );
    expect((await rows(s)).length).toBe(entries + 1);
  });

  it("Quit kivara leaves in order: exit status 0 after the exit hooks", async () => {
    expect(await s.main.invoke("plugin:store|set", { path: ".settings", key: "grid-size", value: 5 })).toEqual({ ok: true, value: null });
    // The page may go before the choice is acknowledged.
    await chooseMenuItem(s.main, "main", "quit").catch((e) => {
      if (!/WebSocket|closed/i.test(String(e))) throw e;
    });
    expect(await s.app.waitForExit()).toBe(0);
    // Only the exit hook writes the settings file: nothing asked for a save.
    const settings = join(s.app.appDataDir, ".settings");
    expect(JSON.parse(readFileSync(settings, "utf8"))).toEqual({ "grid-size": 5, "import-duplicates": true });
  });
});

// Copy, Cut and Paste in the real app on a real X server: what the clipboard
// offers other programs (read with xclip as any of them would), and what the
// window imports from what another program (xclip again) put there.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { promisify } from "node:util";
import { waitUntil, type Page, type RunningApp } from "../harness/app";
import { startXvfb, type XServer } from "../harness/desktop";
import { animatedWebp, colourPng } from "../harness/images";
import { importFiles, newLibrary, sql, startLibraryApp, writeSources, type Imported, type Library } from "../harness/library";
import { testHooksEnv } from "../harness/native-input";

interface Remote {
  Input: { dispatchKeyEvent(p: Record<string, unknown>): Promise<void> };
}
const cdp = (p: Page) => (p as unknown as { client: Remote }).client;
const run = promisify(execFile);

/** Two frames of one pixel, half a second each; `shade` makes the content (and so the entry) new. */
function twoFrameGif(shade: number): Buffer {
  const hex = (h: string) => Buffer.from(h, "hex");
  const screen = hex("474946383961" + "0100" + "0100" + "800000"); // GIF89a, 1 × 1, a table of two colours
  const colours = Buffer.from([0xff, shade, 0, 0, 0, 0]);
  const frame = hex("21f9040032000000" + "2c000000000100010000" + "0202440100");
  return Buffer.concat([screen, colours, frame, frame, hex("3b")]);
}

describe("clipboard", () => {
  let x: XServer;
  let lib: Library;
  let app: RunningApp;
  let main: Page;
  let gif: Imported;
  let png: Imported;
  let serving: ChildProcess | undefined;

  beforeAll(async () => {
    lib = newLibrary();
    x = await startXvfb();
    ({ app, main } = await startLibraryApp(lib, { display: x.display, env: testHooksEnv }));
    const gifSource = join(lib.sources, "anim.gif");
    writeFileSync(gifSource, twoFrameGif(1));
    [gif, png] = await importFiles(main, lib, [gifSource, ...writeSources(lib, "still", 1, "png", [30, 20])]);
    // The facts backfill may have written the entry's row first.
    await sql(main, "INSERT INTO entry_facts (uuid, name) VALUES ($1, $2) ON CONFLICT(uuid) DO UPDATE SET name = excluded.name", [gif.uuid, "dance party.gif"], "execute");
    await main.waitFor(`document.querySelectorAll('[role="gridcell"] img').length === 2`);
  });
  afterEach(() => {
    serving?.kill();
    serving = undefined;
  });
  afterAll(async () => {
    await app?.stop();
    await x?.stop();
    if (lib) rmSync(lib.home, { recursive: true, force: true });
  });

  const libFile = (e: Imported) => `${lib.dir}lib/${e.uuid}.${e.extension}`;
  const xclip = async (type: string) =>
    (await run("xclip", ["-selection", "clipboard", "-t", type, "-o"], { env: { ...process.env, DISPLAY: x.display }, encoding: "buffer", timeout: 10000 })).stdout;
  const targets = async () => (await xclip("TARGETS")).toString().split("\n").filter(Boolean);
  const uriList = async () =>
    (await xclip("text/uri-list"))
      .toString()
      .split(/\r?\n/)
      .filter(Boolean)
      .map((u) => fileURLToPath(u));

  /** Another program owns the clipboard with these bytes under this type until the test ends. */
  async function offer(type: string, bytes: Buffer | string) {
    const file = join(lib.home, `offered-${Math.random().toString(36).slice(2)}`);
    writeFileSync(file, bytes);
    serving = spawn("xclip", ["-selection", "clipboard", "-quiet", "-t", type, "-i", file], { env: { ...process.env, DISPLAY: x.display }, stdio: "ignore" });
    await waitUntil(`xclip to own the clipboard with ${type}`, async () => (await targets()).includes(type));
  }

  async function key(letter: string) {
    await main.evaluate(`document.activeElement?.blur()`);
    const k = { key: letter, code: `Key${letter.toUpperCase()}`, windowsVirtualKeyCode: letter.toUpperCase().charCodeAt(0), modifiers: 2 };
    await cdp(main).Input.dispatchKeyEvent({ type: "rawKeyDown", ...k });
    await cdp(main).Input.dispatchKeyEvent({ type: "keyUp", ...k });
  }

  /** The window's targets, as a selection would give them. */
  const target = (entries: Imported[]) =>
    main.withContext(`(v) => typeof v.setTargetSource === "function"`, `(actions) => actions.setTargetSource({ targets: () => ${JSON.stringify(entries)}, targetsFor: (e) => [e], focused: () => null })`);

  const rows = () => sql<{ uuid: string; extension: string }[]>(main, "SELECT uuid, extension FROM library");
  const toasts = () => main.evaluate<string[]>(`[...document.querySelectorAll("[data-sonner-toast] [data-title]")].map((t) => t.textContent)`);
  async function pasted(): Promise<{ uuid: string; extension: string }> {
    const before = new Set((await rows()).map((r) => r.uuid));
    await key("v");
    const added = await waitUntil("the pasted entry", async () => {
      const now = (await rows()).filter((r) => !before.has(r.uuid));
      return now.length > 0 && now;
    });
    await waitUntil("Import complete!", async () => (await toasts()).includes("Import complete!"));
    expect(added).toHaveLength(1);
    return added[0];
  }

  describe("out", () => {
    it("Copy in a card's menu offers the GIF as its file under its name, the GNOME list, its own bytes and its first frame as PNG", async () => {
      const card = `document.querySelector('[role="gridcell"][data-uuid="${gif.uuid}"]')`;
      await main.evaluate(`(() => { const r = ${card}.getBoundingClientRect(); ${card}.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: r.x + 5, clientY: r.y + 5 })); })()`);
      await waitUntil("the context menu", async () => (await main.invoke("plugin:test|menu_items")).value);
      expect(await main.invoke("plugin:test|menu_choose", { text: "Copy" })).toEqual({ ok: true, value: null });
      await waitUntil("the GIF on the clipboard", async () => (await targets()).includes("image/gif"));

      expect(await targets()).toEqual(expect.arrayContaining(["text/uri-list", "x-special/gnome-copied-files", "image/gif", "image/png"]));
      const [file] = await uriList();
      expect(file).toBe(join(lib.home, ".runtime", `kivara-outgoing-${process.getuid!()}`, String(app.proc.pid), gif.uuid, "dance party.gif"));
      // The library file itself under another name: it outlives a delete.
      expect(statSync(file).ino).toBe(statSync(libFile(gif)).ino);
      expect((await xclip("x-special/gnome-copied-files")).toString()).toBe(`copy\n${pathToFileURL(file).href}`);
      expect((await xclip("image/gif")).equals(readFileSync(libFile(gif)))).toBe(true);
      const frame = await xclip("image/png");
      expect(frame.subarray(0, 8).toString("hex")).toBe("89504e470d0a1a0a");
      expect([frame.readUInt32BE(16), frame.readUInt32BE(20)]).toEqual([1, 1]);
    });

    it("Ctrl+C copies several targets as several files, without image bytes", async () => {
      await target([png, gif]);
      await key("c");
      await waitUntil("two files on the clipboard", async () => (await uriList()).length === 2);
      expect((await uriList()).map((f) => readFileSync(f).equals(readFileSync(libFile(f.endsWith(".png") ? png : gif))))).toEqual([true, true]);
      expect((await targets()).filter((t) => t.startsWith("image/"))).toEqual([]);
    });

    it("Ctrl+X copies, then deletes the entry; its file on the clipboard stays whole", async () => {
      const [extra] = await importFiles(main, lib, writeSources(lib, "cut", 1, "png", [12, 12]));
      const bytes = readFileSync(libFile(extra));
      await main.waitFor(`!!document.querySelector('[data-uuid="${extra.uuid}"]')`);
      await target([extra]);
      await key("x");
      await main.waitFor(`!document.querySelector('[data-uuid="${extra.uuid}"]')`);
      expect(await sql(main, "SELECT uuid FROM library WHERE uuid = $1", [extra.uuid])).toEqual([]);
      expect(existsSync(libFile(extra))).toBe(false);
      const [file] = await uriList();
      expect(readFileSync(file).equals(bytes)).toBe(true);
      expect((await xclip("image/png")).equals(bytes)).toBe(true);
      await target([]);
    });
  });

  it("refuses files outside the file scope, nothing to copy, a folder, an unsafe name and a discard of anything but a pasted image", async () => {
    const own = join(lib.home, ".runtime", `app.kivara.desktop-pasted-${process.getuid!()}`, String(app.proc.pid));
    for (const [cmd, args, error] of [
      ["write_files", { paths: ["/etc/passwd"] }, "path not allowed on the configured scope: /etc/passwd"],
      ["write_files", { paths: [] }, "nothing to copy"],
      ["write_files", { paths: [lib.sources.replace(/\/$/, "")] }, `${lib.sources.replace(/\/$/, "")} is not a file`],
      ["read", { name: "../up" }, "invalid args `name` for command `plugin:clipboard|read`: not a plain file name"],
      ["discard", { path: `${own}/../x` }, `not a pasted image: ${own}/../x`],
      ["discard", { path: libFile(gif) }, `not a pasted image: ${libFile(gif)}`],
    ] as const) {
      expect(await main.invoke(`plugin:clipboard|${cmd}`, args), cmd).toEqual({ ok: false, value: error });
    }
    expect(existsSync(libFile(gif))).toBe(true);
  });

  describe("in", () => {
    it.each([
      { what: "GIF bytes", type: "image/gif", bytes: twoFrameGif(2), extension: "gif" },
      { what: "PNG bytes", type: "image/png", bytes: colourPng(40, 30, 5), extension: "png" },
      { what: "PNG bytes offered as a GIF", type: "image/gif", bytes: colourPng(40, 30, 6), extension: "png" },
      { what: "WebP bytes", type: "image/webp", bytes: animatedWebp, extension: "webp" },
    ])("Ctrl+V imports $what under a new UUID, by their signature, and removes the file it wrote", async ({ type, bytes, extension }) => {
      await offer(type, bytes);
      const entry = await pasted();
      expect(entry.extension).toBe(extension);
      expect(readFileSync(libFile(entry as Imported)).equals(bytes)).toBe(true);
      const pastedRoot = join(lib.home, ".runtime", `app.kivara.desktop-pasted-${process.getuid!()}`, String(app.proc.pid));
      await waitUntil("the pasted file removed", () => readdirSync(pastedRoot).length === 0);
    });

    it("Ctrl+V imports copied files as a drop does, from outside the file scope", async () => {
      const folder = join(lib.home, "elsewhere");
      mkdirSync(folder, { recursive: true });
      const file = join(folder, "from a file manager.png");
      writeFileSync(file, colourPng(20, 20, 9));
      await offer("text/uri-list", `${pathToFileURL(file).href}\r\n`);
      const entry = await pasted();
      expect(entry.extension).toBe("png");
      expect(readFileSync(libFile(entry as Imported)).equals(readFileSync(file))).toBe(true);
      expect(await sql(main, "SELECT name FROM entry_facts WHERE uuid = $1", [entry.uuid])).toEqual([{ name: "from a file manager.png" }]);
      await main.shootBothThemes("paste-imported");
    });

    it("an entry copied and pasted back is named as already in the library", async () => {
      // Imported by a paste, so with the facts that tell a duplicate.
      await offer("image/png", colourPng(16, 16, 11));
      const entry = (await pasted()) as Imported;
      serving?.kill();
      await target([entry]);
      await key("c");
      await waitUntil("the PNG on the clipboard", async () => (await targets()).includes("text/uri-list"));
      const before = await rows();
      await key("v");
      await waitUntil("the import's summary", async () => main.evaluate<boolean>(`document.querySelector("[data-sonner-toast] [data-description]")?.textContent?.includes("already in your library")`));
      await main.waitQuiet();
      expect(await rows()).toEqual(before);
      await target([]);
    });

    it("Ctrl+V of text that is no image's address imports nothing and says so", async () => {
      await offer("UTF8_STRING", "just some words");
      const before = await rows();
      await key("v");
      await waitUntil("the notice", async () => (await toasts()).includes("Nothing to paste: the text on the clipboard is not an image's web address"));
      await main.shootBothThemes("paste-text-notice");
      await main.waitQuiet();
      expect(await rows()).toEqual(before);
    });
  });
});

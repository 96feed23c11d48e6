// A card's drag-out and context menu in the real app: the native drag's mime
// data as the shell built it, the native menu chosen by its entries (test
// hooks on), reveal through a fake file manager on a private session bus, and
// delete moving the library file to the XDG trash of the throw-away home.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { createHash } from "node:crypto";
import { existsSync, readFileSync, rmSync, unlinkSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { sleep, waitUntil, type Page, type RunningApp } from "../harness/app";
import { Pointer } from "../harness/xtest";
import { startDesktop, startXvfb, type Desktop, type XServer } from "../harness/desktop";
import { importFiles, isBus, newLibrary, nothingKeptAside, sql, startLibraryApp, writeSources, type Imported, type Library } from "../harness/library";

const sha256 = (bytes: Buffer) => createHash("sha256").update(bytes).digest("hex");

interface OfferedDrag {
  formats: string[];
  data: Record<string, { size: number; sha256: string }>;
  urls: string[];
  actions: string[];
  pixmap: { width: number; height: number };
}

// The offscreen platform and a real X server: menus and drags are the platform's.
describe.each(["offscreen", "xvfb"] as const)("card actions (%s)", (platform) => {
  let x: XServer | undefined;
  let lib: Library;
  let desktop: Desktop;
  let app: RunningApp;
  let main: Page;
  let gif: Imported;
  let png: Imported;

  beforeAll(async () => {
    lib = newLibrary();
    desktop = await startDesktop();
    await desktop.startFileManager();
    if (platform === "xvfb") x = await startXvfb();
    ({ app, main } = await startLibraryApp(lib, { display: x?.display, env: { ...desktop.env, KIVARA_TEST_HOOKS: "1" } }));
    [gif, png] = await importFiles(main, lib, [...writeSources(lib, "anim", 1, "gif"), ...writeSources(lib, "still", 1, "png", [600, 300])]);
    await main.waitFor(`document.querySelectorAll('[role="gridcell"] img').length === 2`);
    // Every bus message from here on, in order.
    await main.withContext(isBus, `(bus) => { window.__posted = []; bus.subscribe((m) => window.__posted.push(m.type)); }`);
  });
  afterAll(async () => {
    await app?.stop();
    await desktop?.stop();
    await x?.stop();
    if (lib) rmSync(lib.home, { recursive: true, force: true });
  });

  const libFile = (e: Imported) => `${lib.dir}lib/${e.uuid}.${e.extension}`;
  const posted = () => main.evaluate<string[]>("window.__posted.splice(0)");
  const onCard = (uuid: string, script: string) =>
    main.evaluate(`(() => { const card = document.querySelector('[role="gridcell"][data-uuid="${uuid}"]'); ${script} })()`);
  // The page's own event: React handles it as it would the engine's.
  const dragStart = (uuid: string) =>
    onCard(uuid, `return card.dispatchEvent(new DragEvent("dragstart", { bubbles: true, cancelable: true }));`);
  const contextMenu = (uuid: string) =>
    onCard(uuid, `const r = card.getBoundingClientRect(); return card.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: r.x + 5, clientY: r.y + 5 }));`);
  const openMenu = async (uuid: string) => {
    expect(await contextMenu(uuid)).toBe(false); // the web view's own menu is cancelled
    return waitUntil("the context menu", async () => (await main.invoke("plugin:test|menu_items")).value as unknown[] | null);
  };
  const choose = async (text: string) => expect(await main.invoke("plugin:test|menu_choose", { text })).toEqual({ ok: true, value: null });

  describe("drag-out", () => {
    it.each([
      ["an animated GIF", () => gif, "image/gif"],
      ["a PNG", () => png, "image/png"],
    ])("offers %s for copying as its file URL (under its name, here none) and its own bytes, under its thumbnail", async (_, entry, type) => {
      const e = entry();
      expect(await dragStart(e.uuid)).toBe(false); // the web view's own drag is cancelled
      await waitUntil("drag:end", async () => (await main.evaluate<string[]>("window.__posted")).includes("drag:end"));
      expect(await posted()).toEqual(["drag:start", "drag:end"]);

      const drag = (await main.invoke("plugin:test|last_drag")).value as OfferedDrag;
      const outgoing = join(lib.home, ".runtime", `kivara-outgoing-${process.getuid!()}`, String(app.proc.pid), e.uuid, `${e.uuid}.${e.extension}`);
      expect(drag.urls).toEqual([pathToFileURL(outgoing).href]);
      expect(drag.formats).toEqual(expect.arrayContaining(["text/uri-list", type]));
      const bytes = readFileSync(libFile(e));
      expect(drag.data[type]).toEqual({ size: bytes.length, sha256: sha256(bytes) });
      expect(drag.actions).toEqual(["copy"]);
      expect(Math.max(drag.pixmap.width, drag.pixmap.height)).toBeLessThanOrEqual(128);
      expect(drag.pixmap.width).toBeGreaterThan(0);
      // Released before it could begin (no button is held here): it ends as cancelled and the file stays.
      expect(existsSync(libFile(e))).toBe(true);
    });

    it.runIf(platform === "xvfb")("drags under a real pointer until the button is released, wherever that is", async () => {
      const pointer = await Pointer.connect(x!.display);
      // The results the drag component reports, as the page receives them.
      await main.evaluate(`window.__SHELL__.channel.then((ch) => { window.__results = []; ch.event.connect((name, label, payload) => { if (name.startsWith("drag-did-end")) window.__results.push(JSON.parse(payload).result); }); })`);
      const centre = await main.evaluate<{ x: number; y: number }>(`(() => {
        const r = document.querySelector('[role="gridcell"][data-uuid="${gif.uuid}"]').getBoundingClientRect();
        return { x: window.screenX + r.x + r.width / 2, y: window.screenY + r.y + r.height / 2 };
      })()`);
      const rows = await sql<unknown[]>(main, "SELECT uuid FROM library");
      try {
        for (const [where, target] of [
          ["outside the window", { x: 1250, y: 880 }],
          ["over the library window itself", { x: centre.x + 200, y: centre.y + 150 }],
        ] as const) {
          await posted();
          await pointer.move(centre.x, centre.y);
          await sleep(100);
          await pointer.press();
          for (let i = 1; i <= 8; i++) {
            await pointer.move(centre.x + i * 5, centre.y + i * 3);
            await sleep(40);
          }
          await waitUntil(`drag:start (${where})`, async () => (await main.evaluate<string[]>("window.__posted")).includes("drag:start"), 5000);
          await pointer.move((centre.x + target.x) / 2, (centre.y + target.y) / 2);
          await sleep(150);
          await pointer.move(target.x, target.y);
          await main.waitQuiet();
          // Still under way while the button is held.
          expect(await main.evaluate<string[]>("window.__posted"), where).toEqual(["drag:start"]);
          await pointer.release();
          await waitUntil(`drag:end (${where})`, async () => (await main.evaluate<string[]>("window.__posted")).includes("drag:end"), 5000);
          expect(await posted(), where).toEqual(["drag:start", "drag:end"]);
        }
        // No target outside; the page's own view takes the drop, and the library imports nothing from it.
        expect(await main.evaluate<string[]>("window.__results")).toEqual(["Cancel", "Dropped"]);
        expect(existsSync(libFile(gif))).toBe(true);
        expect(await sql<unknown[]>(main, "SELECT uuid FROM library")).toEqual(rows);
      } finally {
        await pointer.release().catch(() => {});
        pointer.close();
      }
    });

    it("refuses files outside the file scope, nothing to drag and a missing drag image", async () => {
      const thumb = `${lib.dir}thumbs/${gif.uuid}.jpg`;
      for (const [args, error] of [
        [{ items: ["/etc/passwd"], icon: thumb }, "path not allowed on the configured scope: /etc/passwd"],
        [{ items: [libFile(gif)], icon: "/etc/hostname" }, "path not allowed on the configured scope: /etc/hostname"],
        [{ items: [], icon: thumb }, "failed to drop items: nothing to drag"],
        [{ items: [libFile(gif)], icon: `${lib.dir}thumbs/missing.jpg` }, "drag image not found"],
      ] as const) {
        expect(await main.invoke("plugin:drag|start_drag", { ...args, event: "never" })).toEqual({ ok: false, value: error });
      }
    });

    it("ends the drag when it cannot start, so later drops are not ignored", async () => {
      const [entry] = await importFiles(main, lib, [...writeSources(lib, "gone", 1, "png")]);
      await main.waitFor(`!!document.querySelector('[data-uuid="${entry.uuid}"] img')`);
      await posted();
      unlinkSync(libFile(entry));
      await dragStart(entry.uuid);
      await waitUntil("drag:end", async () => (await main.evaluate<string[]>("window.__posted")).includes("drag:end"));
      expect(await posted()).toEqual(["drag:start", "drag:end"]);
      expect(main.console.some((c) => c.type === "error" && /drag out failed.*not a file/.test(c.text))).toBe(true);
      await sql(main, "DELETE FROM library WHERE uuid = $1", [entry.uuid], "execute");
    });
  });

  describe("context menu", () => {
    it("shows the entry's actions at the pointer; dismissing runs nothing", async () => {
      expect(await openMenu(png.uuid)).toEqual([
        { text: "Preview", enabled: true },
        { text: "Inspect", enabled: true },
        { text: "Copy", enabled: true },
        { text: "Show in File Manager", enabled: true },
        { text: "Export...", enabled: true },
        { separator: true },
        { text: "Add Tags...", enabled: true },
        { text: "Remove Tags...", enabled: true },
        { separator: true },
        { text: "Delete", enabled: true },
      ]);
      expect(await main.invoke("plugin:test|menu_dismiss")).toEqual({ ok: true, value: null });
      await waitUntil("the menu to close", async () => (await main.invoke("plugin:test|menu_items")).value === null);
      // Past the entries' grace for a late choice, which the page times itself.
      await main.waitQuiet();
      expect(await main.evaluate(`!!document.querySelector('[aria-label="Inspector"]')`)).toBe(false);
      expect(await posted()).toEqual([]);
    });

    it("Inspect opens the inspector for that card's entry", async () => {
      await openMenu(png.uuid);
      await choose("Inspect");
      expect(await main.waitFor(`document.querySelector('[aria-label="Inspector"]')?.dataset.uuid`)).toBe(png.uuid);
      await main.evaluate(`document.querySelector('[aria-label="Inspector"] button').click()`);
      await main.waitFor(`!document.querySelector('[aria-label="Inspector"]')`);
    });

    it("a menu asked for while another is open replaces it, and only the new one's choice runs", async () => {
      await openMenu(gif.uuid);
      await openMenu(png.uuid);
      await choose("Inspect");
      expect(await main.waitFor(`document.querySelector('[aria-label="Inspector"]')?.dataset.uuid`)).toBe(png.uuid);
      await main.waitQuiet();
      expect(await main.invoke("plugin:test|menu_items")).toEqual({ ok: true, value: null });
      expect(await main.evaluate(`document.querySelector('[aria-label="Inspector"]')?.dataset.uuid`)).toBe(png.uuid);
      await main.evaluate(`document.querySelector('[aria-label="Inspector"] button').click()`);
      await main.waitFor(`!document.querySelector('[aria-label="Inspector"]')`);
    });

    it("Show in File Manager selects the library file", async () => {
      const before = desktop.fileManagerCalls().length;
      await openMenu(gif.uuid);
      await choose("Show in File Manager");
      const calls = await desktop.waitForFileManagerCalls(before + 1);
      expect(calls.slice(before).map((c) => [c.method, c.uris.map((u) => fileURLToPath(u))])).toEqual([["ShowItems", [libFile(gif)]]]);
    });

    it("Delete removes the rows at once, keeps the files aside for the undo time, then moves the library file to the trash", async () => {
      const file = libFile(png);
      const bytes = readFileSync(file);
      await sql(main, "INSERT OR IGNORE INTO tags values($1)", ["only-here"], "execute");
      await sql(main, "INSERT INTO library_tags VALUES ($1, $2)", [png.uuid, "only-here"], "execute");
      await openMenu(png.uuid);
      await choose("Delete");
      await main.waitFor(`!document.querySelector('[data-uuid="${png.uuid}"]')`);
      expect(await sql(main, "SELECT uuid FROM library WHERE uuid = $1", [png.uuid])).toEqual([]);
      expect(await sql(main, "SELECT tag FROM tags WHERE tag = $1", ["only-here"])).toEqual([]);
      expect(existsSync(`${lib.dir}thumbs/${png.uuid}.jpg`)).toBe(false);
      expect(existsSync(file)).toBe(false);
      const trash = join(lib.home, ".local/share/Trash");
      const trashed = join(trash, "files", `${png.uuid}.png`);
      // Once the 10 s in which the delete can be undone are over.
      await waitUntil("the file in the trash", () => existsSync(trashed) && nothingKeptAside(lib), 40000);
      expect(readFileSync(trashed).equals(bytes)).toBe(true);
      const info = readFileSync(join(trash, "info", `${png.uuid}.png.trashinfo`), "utf8");
      expect(info).toMatch(/^\[Trash Info\]\nPath=.*\nDeletionDate=/);
      expect(decodeURIComponent(/Path=(.*)/.exec(info)![1])).toBe(file);
      expect(await posted()).toEqual(expect.arrayContaining(["gif:removed", "tags:changed"]));
      // The other card stays.
      expect(await main.evaluate(`!!document.querySelector('[data-uuid="${gif.uuid}"]')`)).toBe(true);
    });
  });
});

// Entries' names where files leave the library, in the real app: the file a
// drag hands over, copies made by Export..., the trash, and a rename in the
// inspector. Names are written straight into entry_facts, as an import
// records them.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { fileURLToPath } from "node:url";
import { waitUntil, type Page, type RunningApp } from "../harness/app";
import { importFiles, isBus, newLibrary, nothingKeptAside, sql, startLibraryApp, writeSources, type Imported, type Library } from "../harness/library";
import { answerDialog, testHooksEnv } from "../harness/native-input";


/** A process id no process has now, for a folder a crashed run left. */
function deadPid(): number {
  for (let pid = 4_000_000; ; pid--) {
    try {
      process.kill(pid, 0);
    } catch (e) {
      if ((e as NodeJS.ErrnoException).code === "ESRCH") return pid;
    }
  }
}

describe("names where files leave the library", () => {
  let lib: Library;
  let app: RunningApp;
  let main: Page;
  let outgoing: string;
  let stale: string;
  // A and B share a name, C has none, D's name says PNG but it is a GIF.
  let a: Imported, b: Imported, c: Imported, d: Imported;

  beforeAll(async () => {
    lib = newLibrary();
    // What a crashed run left in the private folder; the next start removes it.
    outgoing = join(lib.home, ".runtime", `kivara-outgoing-${process.getuid!()}`);
    stale = join(outgoing, String(deadPid()));
    mkdirSync(join(stale, "0b6a3c1e-7f2d-4e8a-9c5b-1d2e3f4a5b6c"), { recursive: true, mode: 0o700 });
    writeFileSync(join(stale, "0b6a3c1e-7f2d-4e8a-9c5b-1d2e3f4a5b6c", "stale.gif"), "left behind");
    ({ app, main } = await startLibraryApp(lib, { env: testHooksEnv }));
    [a, b, c, d] = await importFiles(main, lib, [
      ...writeSources(lib, "a", 1, "gif"),
      ...writeSources(lib, "b", 1, "gif"),
      ...writeSources(lib, "c", 1, "png", [600, 300]),
      ...writeSources(lib, "d", 1, "gif"),
    ]);
    for (const [e, name] of [[a, "deal-with-it.gif"], [b, "deal-with-it.gif"], [d, "photo.png"]] as const)
      // The facts backfill may have written the entry's row first.
      await sql(main, "INSERT INTO entry_facts (uuid, name) VALUES ($1, $2) ON CONFLICT(uuid) DO UPDATE SET name = excluded.name", [e.uuid, name], "execute");
    await main.waitFor(`document.querySelectorAll('[role="gridcell"] img').length === 4`);
    await main.withContext(isBus, `(bus) => { window.__posted = []; bus.subscribe((m) => window.__posted.push(m.type)); }`);
  }, 120000);
  afterAll(async () => {
    await app?.stop();
    if (lib) rmSync(lib.home, { recursive: true, force: true });
  });

  const libFile = (e: Imported) => `${lib.dir}lib/${e.uuid}.${e.extension}`;
  const onCard = (uuid: string, script: string) =>
    main.evaluate(`(() => { const card = document.querySelector('[role="gridcell"][data-uuid="${uuid}"]'); ${script} })()`);
  const contextMenu = async (uuid: string) => {
    await onCard(uuid, `const r = card.getBoundingClientRect(); card.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: r.x + 5, clientY: r.y + 5 }));`);
    await waitUntil("the context menu", async () => (await main.invoke("plugin:test|menu_items")).value as unknown[] | null);
  };
  const choose = async (text: string) => expect(await main.invoke("plugin:test|menu_choose", { text })).toEqual({ ok: true, value: null });

  it("a drag hands over the file under the entry's name, from a private folder; a crashed run's is removed at start", async () => {
    await waitUntil("the stale folder to go", () => !existsSync(stale));
    for (const [entry, name] of [
      [() => a, "deal-with-it.gif"],
      [() => d, "photo.gif"],
      [() => c, `${c.uuid}.png`],
    ] as const) {
      const e = entry();
      await main.evaluate("window.__posted.splice(0)");
      await onCard(e.uuid, `card.dispatchEvent(new DragEvent("dragstart", { bubbles: true, cancelable: true }));`);
      await waitUntil("drag:end", async () => (await main.evaluate<string[]>("window.__posted")).includes("drag:end"));
      const { urls } = (await main.invoke("plugin:test|last_drag")).value as { urls: string[] };
      expect(urls).toHaveLength(1);
      const handed = fileURLToPath(urls[0]);
      expect(basename(handed)).toBe(name);
      expect(handed.startsWith(join(outgoing, String(app.proc.pid), e.uuid) + "/")).toBe(true);
      expect(readFileSync(handed).equals(readFileSync(libFile(e)))).toBe(true);
    }
    expect(statSync(outgoing).mode & 0o777).toBe(0o700);
  });

  it("Export... copies under the name into the chosen folder, numbering clashes and replacing nothing", async () => {
    const folder = join(lib.home, "exports");
    mkdirSync(folder);
    writeFileSync(join(folder, "deal-with-it.gif"), "mine");
    await contextMenu(a.uuid);
    await choose("Export...");
    const seen = await answerDialog(main, { folder });
    expect(seen.mode).toBe("directory");
    await main.waitFor(`[...document.querySelectorAll("[data-sonner-toast]")].some((t) => t.textContent.includes("Exported deal-with-it (2).gif"))`);
    await main.shootBothThemes("export-notification");

    // Two entries of one name at once, beside the two files of that name now there.
    const answer = await main.invoke("export_files", {
      appDirIncoming: lib.dir,
      folder,
      entries: [b, a].map((e) => ({ uuid: e.uuid, extension: e.extension, name: "deal-with-it.gif" })),
    });
    expect(answer).toEqual({
      ok: true,
      value: [
        { uuid: b.uuid, path: join(folder, "deal-with-it (3).gif") },
        { uuid: a.uuid, path: join(folder, "deal-with-it (4).gif") },
      ],
    });
    expect(readdirSync(folder).sort()).toEqual(["deal-with-it (2).gif", "deal-with-it (3).gif", "deal-with-it (4).gif", "deal-with-it.gif"]);
    expect(readFileSync(join(folder, "deal-with-it.gif"), "utf8")).toBe("mine");
    for (const n of [2, 3, 4]) expect(readFileSync(join(folder, `deal-with-it (${n}).gif`)).equals(readFileSync(libFile(a)))).toBe(true);
  });

  it("a rename in the inspector survives a reload, renames no library file and names what its image drags out", async () => {
    const files = readdirSync(`${lib.dir}lib`).sort();
    const field = `[aria-label="Inspector"] #inspector-name`;
    const openInspector = async () => {
      await main.click(`[role="gridcell"][data-uuid="${c.uuid}"]`);
      await main.waitFor(`document.querySelector('${field}')?.value === ${JSON.stringify(`${c.uuid}.png`)} || document.querySelector('${field}')?.value === "cat typing"`);
    };
    await openInspector();
    await main.evaluate(`document.querySelector('${field}').select()`);
    await main.type(field, "cat typing");
    await main.press("Enter");
    await waitUntil("the stored name", async () => ((await sql<{ name: string }[]>(main, "SELECT name FROM entry_facts WHERE uuid = $1", [c.uuid]))[0]?.name === "cat typing" ? true : undefined));
    await main.press("Escape");
    await main.waitFor(`!document.querySelector('[aria-label="Inspector"]')`);

    await main.reload();
    await main.waitFor(`document.querySelectorAll('[role="gridcell"] img').length === 4`, 30000);
    await main.withContext(isBus, `(bus) => { window.__posted = []; bus.subscribe((m) => window.__posted.push(m.type)); }`);
    await openInspector();
    expect(await main.evaluate(`document.querySelector('${field}').value`)).toBe("cat typing");
    expect(readdirSync(`${lib.dir}lib`).sort()).toEqual(files);

    // The image comes after the name, once the file is read.
    await main.waitFor(`!!document.querySelector('[aria-label="Inspector"] img')`, 20000);
    await main.evaluate(`document.querySelector('[aria-label="Inspector"] img').dispatchEvent(new DragEvent("dragstart", { bubbles: true, cancelable: true }))`);
    await waitUntil("drag:end", async () => (await main.evaluate<string[]>("window.__posted")).includes("drag:end"));
    const { urls } = (await main.invoke("plugin:test|last_drag")).value as { urls: string[] };
    expect(urls.map((u) => basename(fileURLToPath(u)))).toEqual(["cat typing.png"]);
    await main.shootBothThemes("inspector");
    await main.press("Escape");
    await main.waitFor(`!document.querySelector('[aria-label="Inspector"]')`);
  });

  it("Delete sends the library file to the trash under the entry's name", async () => {
    const trash = join(lib.home, ".local/share/Trash");
    for (const [e, name] of [
      [a, "deal-with-it.gif"],
      [c, "cat typing.png"],
    ] as const) {
      const bytes = readFileSync(libFile(e));
      await contextMenu(e.uuid);
      await choose("Delete");
      await main.waitFor(`!document.querySelector('[data-uuid="${e.uuid}"]')`);
      // Once the 10 s in which the delete can be undone are over.
      await waitUntil(`${name} in the trash`, () => existsSync(join(trash, "files", name)) && nothingKeptAside(lib), 40000);
      expect(readFileSync(join(trash, "files", name)).equals(bytes)).toBe(true);
      const info = readFileSync(join(trash, "info", `${name}.trashinfo`), "utf8");
      expect(info).toMatch(/^\[Trash Info\]\nPath=.*\nDeletionDate=/);
      // Restored, it comes back as the library file, which the next start gives its row again.
      expect(decodeURIComponent(/Path=(.*)/.exec(info)![1])).toBe(libFile(e));
      await waitUntil(`${libFile(e)} to go`, () => !existsSync(libFile(e)));
    }
    // Nothing of the way there is left in the library folder.
    expect(readdirSync(`${lib.dir}lib`).sort()).toEqual([`${b.uuid}.gif`, `${d.uuid}.gif`].sort());
  });

  it("the private folder of a run goes at its exit", async () => {
    const own = join(outgoing, String(app.proc.pid));
    expect(existsSync(own)).toBe(true);
    await app.stop();
    expect(existsSync(own)).toBe(false);
  });
});

// A library filled through the real commands: files written here, imported by
// the host's handle_file_drop_event, their rows added with the repository's
// own statement through the page's database connection, then "gif:added"
// posted on the window's bus as the import flows do.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { RunningApp, identifier, type Page, type StartOptions } from "./app";
import { colourPng, tinyGif } from "./images";

export interface Library {
  home: string;
  /** The data directory, with its trailing "/", inside the file scope. */
  dir: string;
  /** Where files to import are written (inside the file scope too). */
  sources: string;
}

export function newLibrary(): Library {
  const home = mkdtempSync(join(tmpdir(), "kivara-home-"));
  const data = join(home, ".local/share", identifier) + "/";
  const dir = data + "e2e-lib/";
  const sources = data + "sources/";
  for (const d of [dir, sources]) mkdirSync(d, { recursive: true });
  writeFileSync(data + "spec.json", JSON.stringify({ appDir: dir }));
  return { home, dir, sources };
}

export async function startLibraryApp(lib: Library, opts: StartOptions = {}): Promise<{ app: RunningApp; main: Page }> {
  const app = await RunningApp.start({ ...opts, home: lib.home });
  const main = await app.page("main");
  await main.waitFor(`!!document.querySelector('[role="grid"][aria-label="Library"]')`, 60000);
  return { app, main };
}

export const isBus = `(v) => typeof v.post === "function" && typeof v.subscribe === "function"`;
export const isDatabase = `(v) => typeof v.select === "function" && typeof v.execute === "function" && typeof v.path === "string"`;

/** Sends one command per argument record at once from the page; answers in the same order. */
export function invokeAll(main: Page, cmd: string, argsList: Record<string, unknown>[]) {
  return main.evaluate<{ ok: boolean; value: unknown }[]>(`(async () => {
    const ch = await window.__SHELL__.channel;
    const pending = new Map();
    const on = (id, ok, json) => { const p = pending.get(id); if (p) { pending.delete(id); p({ ok, value: JSON.parse(json) }); } };
    ch.answered.connect(on);
    const base = 800000000 + Math.floor(Math.random() * 1e6) * 1000;
    const answers = await Promise.all(${JSON.stringify(argsList)}.map((args, i) => new Promise((res) => {
      pending.set(base + i, res);
      ch.invoke(base + i, ${JSON.stringify(cmd)}, JSON.stringify(args));
    })));
    ch.answered.disconnect(on);
    return answers;
  })()`);
}

export interface Imported {
  uuid: string;
  extension: string;
}

/**
 * Imports the files (paths in the sources folder) and adds their rows one
 * after another, in the given order, so the later ones are never older.
 * Posts "gif:added" once at the end unless told not to.
 */
export async function importFiles(main: Page, lib: Library, paths: string[], opts: { announce?: boolean } = {}): Promise<Imported[]> {
  const out: Imported[] = [];
  for (let i = 0; i < paths.length; i += 50) {
    const batch = paths.slice(i, i + 50);
    const answers = await invokeAll(main, "handle_file_drop_event", batch.map((path) => ({ path, appDirIncoming: lib.dir })));
    for (const [k, a] of answers.entries()) {
      if (!a.ok) throw new Error(`import of ${batch[k]} failed: ${String(a.value)}`);
      out.push(JSON.parse(a.value as string) as Imported);
    }
  }
  await main.withContext(
    isDatabase,
    `async (db) => { for (const e of ${JSON.stringify(out)}) await db.execute("INSERT INTO library (uuid, extension) VALUES ($1, $2);", [e.uuid, e.extension]); }`,
  );
  if (opts.announce !== false) await announce(main, "gif:added");
  return out;
}

export function announce(main: Page, type: string): Promise<unknown> {
  return main.withContext(isBus, `(bus) => bus.post({ type: ${JSON.stringify(type)} })`);
}

/** Runs one statement through the page's database connection. */
export function sql<T = unknown>(main: Page, query: string, values: unknown[] = [], kind: "select" | "execute" = "select"): Promise<T> {
  return main.withContext<T>(isDatabase, `(db) => db.${kind}(${JSON.stringify(query)}, ${JSON.stringify(values)})`);
}

/** Writes `count` distinct coloured files named <prefix><n>.<ext> and answers their paths. */
export function writeSources(lib: Library, prefix: string, count: number, ext: "png" | "gif" = "png", size: [number, number] = [48, 48]): string[] {
  return Array.from({ length: count }, (_, n) => {
    const p = `${lib.sources}${prefix}${n}.${ext}`;
    writeFileSync(p, ext === "png" ? colourPng(size[0], size[1], n + prefix.length * 7) : tinyGif);
    return p;
  });
}


/**
 * Whether every delete in the library has run its course: nothing is kept
 * aside for an undo any more, so the files are in the trash and the trash's
 * records written (the batch's folder goes last).
 */
export function nothingKeptAside(lib: Library): boolean {
  const folder = `${lib.dir}.deleted`;
  return !existsSync(folder) || readdirSync(folder).length === 0;
}

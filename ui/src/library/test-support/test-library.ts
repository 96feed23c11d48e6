// A real library for tests: kivara's schema on SQLite through the real
// database bridge, a temporary data directory on disk, and a bus that records
// what the repository posts.
import { randomUUID } from "node:crypto";
import { existsSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { EventBus } from "../../app/bus";
import { installFakeShell, type FakeShell } from "../../app/test-support/fake-transport";
import { setTransport } from "../../shell/core";
import Database from "../../shell/sql";
import { startTestBridge } from "./sql-test-bridge";
import { libraryFileName, parseLibraryFileName } from "../layout";
import { LibraryRepository } from "../repository";
import { tempDataDir, type TempDataDir } from "./temp-fs";

export interface SeedEntry {
  extension?: string;
  /** Which of the entry's two files to create; both by default. */
  files?: Array<"thumbnail" | "library">;
  tags?: string[];
  description?: string;
  /** What the library file holds ("x" by default). */
  content?: string;
}

export interface TestLibrary {
  repo: LibraryRepository;
  db: Database;
  data: TempDataDir;
  shell: FakeShell;
  /** Types posted on the bus, in order. */
  posted: string[];
  /** Adds entries, the first given being the newest; answers their UUIDs in that order. */
  seed(entries: SeedEntry[]): Promise<string[]>;
  /** The SQL texts sent so far, in order. */
  statements(): string[];
  close(): Promise<void>;
}

// Whole seconds, one apart, so "newest first" is a defined order.
const createdAt = (age: number) =>
  new Date(Date.UTC(2024, 0, 1, 12, 0, 0) - age * 1000).toISOString().replace("T", " ").slice(0, 19);

export async function openTestLibrary(): Promise<TestLibrary> {
  const data = tempDataDir();
  const bridge = await startTestBridge();
  const shell = installFakeShell(data.routes, { forward: bridge.invoke });
  const conn = "sqlite:" + data.dir + "kivara.db";
  await bridge.register(conn);
  const db = await Database.load(conn);
  const bus = new EventBus();
  const posted: string[] = [];
  bus.subscribe((m) => posted.push(m.type));
  const repo = new LibraryRepository(db, data.dir, bus);
  let seeded = 0;
  // "recover_library" stands in for the host's native recovery: the partials
  // go, given-up copies are removed, and the library files without a row are
  // answered (the host reads the rows with one query; here the bridge does).
  data.routes.recover_library = async ({ appDirIncoming }) => {
    if (appDirIncoming !== data.dir) throw `not the data directory: ${String(appDirIncoming)}`;
    const isPartial = (name: string) => name.startsWith(".") && name.endsWith(".part");
    let partialsRemoved = 0;
    for (const sub of ["lib", "thumbs"]) {
      for (const name of readdirSync(join(data.dir, sub)).filter(isPartial)) {
        rmSync(join(data.dir, sub, name));
        partialsRemoved++;
      }
    }
    const journal = join(data.dir, ".import-journal");
    const givenUp = new Set(
      existsSync(journal)
        ? (JSON.parse(readFileSync(journal, "utf8")) as { uuid: string; givenUp?: boolean }[]).filter((r) => r.givenUp).map((r) => r.uuid)
        : [],
    );
    const known = new Set((await db.select<{ uuid: string }[]>("SELECT uuid FROM library")).map((r) => r.uuid));
    const orphans = [];
    const discarded = [];
    for (const name of readdirSync(join(data.dir, "lib")).sort()) {
      const entry = parseLibraryFileName(name);
      if (!entry || known.has(entry.uuid) || !statSync(join(data.dir, "lib", name)).isFile()) continue;
      const thumbnail = join(data.dir, "thumbs", `${entry.uuid}.jpg`);
      if (givenUp.has(entry.uuid)) {
        rmSync(join(data.dir, "lib", name));
        rmSync(thumbnail, { force: true });
        discarded.push(entry.uuid);
        continue;
      }
      orphans.push({ ...entry, thumbnail: existsSync(thumbnail) });
    }
    return { listed: true, orphans, partialsRemoved, discarded, failures: [] };
  };

  // No delete was ever kept aside here unless a test says so.
  data.routes.set_aside_list = () => [];

  return {
    repo,
    db,
    data,
    shell,
    posted,
    async seed(entries) {
      const uuids: string[] = [];
      const base = seeded;
      seeded += entries.length;
      for (const [i, entry] of entries.entries()) {
        const uuid = randomUUID();
        const extension = entry.extension ?? "gif";
        await db.execute("INSERT INTO library (uuid, extension, description) VALUES ($1, $2, $3)", [
          uuid,
          extension,
          entry.description ?? "",
        ]);
        // Later seeds are older still, so earlier rows stay the newest.
        await db.execute("UPDATE library SET created = $2 WHERE uuid = $1", [uuid, createdAt(base + i)]);
        if (entry.tags) {
          for (const tag of entry.tags) {
            await db.execute("INSERT OR IGNORE INTO tags VALUES ($1)", [tag]);
            await db.execute("INSERT INTO library_tags VALUES ($1, $2)", [uuid, tag]);
          }
          await db.execute("UPDATE library SET tags = $2 WHERE uuid = $1", [uuid, entry.tags.join(" ")]);
        }
        const files = entry.files ?? ["thumbnail", "library"];
        if (files.includes("thumbnail")) data.touch(`thumbs/${uuid}.jpg`);
        if (files.includes("library")) data.touch(`lib/${libraryFileName(uuid, extension)}`, entry.content);
        uuids.push(uuid);
      }
      shell.calls.length = 0;
      return uuids;
    },
    statements: () => shell.commands("plugin:sql|execute", "plugin:sql|select").map((c) => c.args.query as string),
    async close() {
      await bridge.stop();
      setTransport(null);
      data.dispose();
    },
  };
}

// The database's share of a tag save, a description save and a delete: the
// UI's own repository runs each operation on the benchmark's library through
// kivara-sql-cli (the real bridge, the app not running), and the time its
// statements take is summed. So the figure follows whatever statements and
// triggers the product has. File commands of a delete are answered without
// touching the files, and every entry is put back as it was afterwards, so
// the library keeps its size and content.
import { EventBus } from "../../ui/src/app/bus";
import { LibraryRepository, type EntryRow } from "../../ui/src/library/repository";
import { setTransport } from "../../ui/src/shell/core";
import Database from "../../ui/src/shell/sql";
import { startTestBridge } from "../../ui/src/library/test-support/sql-test-bridge";
import type { BenchLibrary } from "./library";

export interface WriteTimes {
  tagSave: number[];
  descriptionSave: number[];
  delete: number[];
  /** One `SELECT 1` through the same path, ms (median). */
  roundTrip: number;
  /** Statements each operation sent (the last entry's). */
  statements: { tagSave: number; descriptionSave: number; delete: number };
}

export async function timeRepositoryWrites(lib: BenchLibrary, count: number): Promise<WriteTimes> {
  const bridge = await startTestBridge();
  let inDatabase = 0;
  let statements = 0;
  const fileAnswers: Record<string, unknown> = {
    "plugin:fs|remove_file": null,
    "plugin:fs|move_to_trash": true,
    "plugin:fs|exists": false,
  };
  setTransport({
    label: "main",
    async invoke(cmd, argsJson) {
      if (cmd in fileAnswers) return JSON.stringify(fileAnswers[cmd]);
      const t = performance.now();
      statements++;
      try {
        return await bridge.invoke(cmd, argsJson);
      } finally {
        inDatabase += performance.now() - t;
      }
    },
    onEvent() {},
  });
  try {
    const conn = "sqlite:" + lib.dir + "kivara.db";
    await bridge.register(conn);
    const db = await Database.load(conn);
    const repo = new LibraryRepository(db, lib.dir, new EventBus());
    const timed = async (work: () => Promise<unknown>) => {
      inDatabase = 0;
      statements = 0;
      await work();
      return inDatabase;
    };
    const counted = (into: number[]) => (ms: number) => {
      into.push(ms);
      return statements;
    };

    const trips: number[] = [];
    for (let i = 0; i < 50; i++) trips.push(await timed(() => db.select("SELECT 1")));
    trips.sort((a, b) => a - b);

    // Tagged and described entries spread over the library.
    const [{ last }] = await db.select<{ last: number }[]>("SELECT MAX(rowid) AS last FROM library");
    const entries: EntryRow[] = [];
    for (let k = 1; entries.length < count && k <= count * 4; k++) {
      const rows = await db.select<EntryRow[]>("SELECT * FROM library WHERE rowid > $1 AND tags != '' AND description != '' LIMIT 1", [
        Math.floor((last * k) / (count * 4 + 1)),
      ]);
      if (rows[0] && !entries.some((e) => e.uuid === rows[0].uuid)) entries.push(rows[0]);
    }

    const out: WriteTimes = { tagSave: [], descriptionSave: [], delete: [], roundTrip: trips[trips.length >> 1], statements: { tagSave: 0, descriptionSave: 0, delete: 0 } };
    for (const e of entries) {
      // The same tags and text again: the statements and triggers run in full, the library stays as it was.
      out.statements.tagSave = counted(out.tagSave)(await timed(() => repo.setTagsForEntry(e.uuid, e.tags.split(" "))));
      out.statements.descriptionSave = counted(out.descriptionSave)(await timed(() => repo.updateEntry(e.uuid, e.description)));
      out.statements.delete = counted(out.delete)(await timed(() => repo.removeEntry(e.uuid)));
      await db.execute(
        "INSERT INTO library (uuid, description, tags, created, updated, extension, provenance) VALUES ($1, $2, $3, $4, $5, $6, $7)",
        [e.uuid, e.description, e.tags, e.created, e.updated, e.extension, e.provenance],
      );
      for (const tag of e.tags.split(" ")) {
        await db.execute("INSERT OR IGNORE INTO tags VALUES ($1)", [tag]);
        await db.execute("INSERT INTO library_tags VALUES ($1, $2)", [e.uuid, tag]);
      }
    }
    await db.close();
    return out;
  } finally {
    setTransport(null);
    await bridge.stop();
  }
}

// A library of 100,000 entries shared with the previous release: made by it,
// opened by this version (which adds its indexes and re-keys the full-text
// triggers in place), then opened by the previous release again, which must
// still open, list, write and search it correctly with the new triggers in
// place. The bridge that registers the migrations alone stands in for the
// previous release: its open runs no statement beyond them.
import { afterEach, describe, expect, it } from "vitest";
import { EventBus } from "../app/bus";
import { setTransport } from "../shell/core";
import Database from "../shell/sql";
import { LibraryRepository, type PageCursor } from "./repository";
import { startTestBridge, type TestBridge } from "./test-support/sql-test-bridge";
import { tempDataDir, type TempDataDir } from "./test-support/temp-fs";

const ROWS = 100_000;

// The previous release's statements, exactly as it sends them.
const OLD_LIST = "SELECT uuid, COUNT(*) OVER() as total FROM library  ORDER BY created DESC LIMIT $1 OFFSET $2";
const OLD_SEARCH =
  "SELECT l.uuid, COUNT(*) OVER() as total FROM library l INNER JOIN library_fts s ON s.uuid = l.uuid WHERE library_fts MATCH $1 ORDER BY rank LIMIT $2 OFFSET $3";
const OLD_ADD = "INSERT INTO library (uuid, extension) VALUES ($1, $2);";
const OLD_DESCRIBE = "UPDATE library SET description = $2 where uuid = $1";
const OLD_TAG = "UPDATE library SET tags = $2 WHERE uuid = $1";
const OLD_DELETE = "DELETE FROM library WHERE uuid = $1";

const uuid = (i: number) => `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`;
const SEARCHES = ["ocean", "number 4242", "tag17", '"8000-000000009999"', "zzzq"];

let data: TempDataDir | null = null;
let bridge: TestBridge | null = null;

async function openAs(previousRelease: boolean): Promise<Database> {
  await bridge?.stop();
  bridge = await startTestBridge({ previousRelease });
  setTransport({ label: "main", invoke: bridge.invoke, onEvent() {} });
  const conn = "sqlite:" + data!.dir + "kivara.db";
  await bridge.register(conn);
  return Database.load(conn);
}

afterEach(async () => {
  await bridge?.stop();
  bridge = null;
  setTransport(null);
  data?.dispose();
  data = null;
});

/** Every search's matches as the previous release's statement finds them (the whole result, one page). */
async function oldSearches(db: Database): Promise<string[][]> {
  const found: string[][] = [];
  for (const text of SEARCHES) {
    const rows = await db.select<{ uuid: string }[]>(OLD_SEARCH, [text, ROWS, 0]);
    found.push(rows.map((r) => r.uuid).sort());
  }
  return found;
}

/** The full-text rows that do not sit at their library row's rowid, and the full-text rows without a library row. */
async function misaligned(db: Database): Promise<number> {
  const [{ n }] = await db.select<{ n: number }[]>(
    "SELECT (SELECT COUNT(*) FROM library) + (SELECT COUNT(*) FROM library_fts) - 2 * " +
      "(SELECT COUNT(*) FROM library l INNER JOIN library_fts f ON f.rowid = l.rowid AND f.uuid = l.uuid) AS n",
  );
  return n;
}

describe("a library shared with the previous release", () => {
  it("upgrades in place, searches find the same rows, and the previous release still opens, writes and searches it", async () => {
    data = tempDataDir(false);

    // Made by the previous release. A stray full-text row made before the
    // bulk insert shifts every full-text rowid by one from its library row's,
    // as rows written under the first triggers may be.
    let db = await openAs(true);
    await db.execute("INSERT INTO library_fts (uuid) VALUES ('stray')");
    await db.execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < CAST($1 AS INTEGER)) " +
        "INSERT INTO library (uuid, extension, description, tags, created) " +
        "SELECT printf('00000000-0000-4000-8000-%012d', i), CASE i % 3 WHEN 0 THEN 'gif' ELSE 'png' END, " +
        "'number ' || i || CASE WHEN i % 100 = 0 THEN ' by the ocean' ELSE '' END, 'tag' || (i % 50), " +
        "datetime(1700000000 + i / 10, 'unixepoch') FROM n",
      [ROWS],
    );
    await db.execute("DELETE FROM library_fts WHERE uuid = 'stray'");
    await db.execute(OLD_DESCRIBE, [uuid(7), "a new ocean view"]);
    await db.execute(OLD_DELETE, [uuid(200)]);
    expect(await misaligned(db)).toBeGreaterThan(ROWS);
    const before = await oldSearches(db);
    expect(before.map((s) => s.length)).toEqual([1000, expect.any(Number), 2000, 1, 0]);
    expect(before[1].length).toBeGreaterThan(0);

    // Opened by this version: indexes, re-keyed triggers, full-text rows realigned.
    db = await openAs(false);
    expect(await misaligned(db)).toBe(0);
    const objects = await db.select<{ name: string; sql: string }[]>(
      "SELECT name, sql FROM sqlite_master WHERE type IN ('index', 'trigger') AND name NOT LIKE 'sqlite_%' ORDER BY name",
    );
    expect(objects.map((o) => o.name)).toEqual([
      "delete_entry_facts",
      "delete_entry_names",
      "delete_library_fts",
      "entry_facts_sha256",
      "insert_entry_names",
      "insert_library_fts",
      "library_created",
      "library_extension_created",
      "library_tags_tag",
      "library_tags_uuid",
      "library_undescribed_created",
      "library_undescribed_extension_created",
      "library_untagged_created",
      "library_untagged_extension_created",
      "update_entry_names",
      "update_library_fts",
      "update_library_updated",
    ]);
    for (const o of objects.filter((o) => o.name.endsWith("_fts"))) expect(o.sql).toMatch(/(NEW|OLD)\.rowid/);
    expect(await oldSearches(db)).toEqual(before);
    const repo = new LibraryRepository(db, data.dir, new EventBus());
    for (const [i, text] of SEARCHES.entries()) {
      const found: string[] = [];
      let after: PageCursor | null = null;
      do {
        const page = await repo.pageEntries({ kind: "search", text }, after, 500);
        found.push(...page.entries.map((e) => e.uuid));
        after = page.next;
      } while (after);
      expect(found.sort()).toEqual(before[i]);
      expect(await repo.countEntries({ kind: "search", text })).toBe(before[i].length);
    }
    expect((await repo.pageEntries({ kind: "all", typeFilter: "animated" }, null, 3)).entries.map((e) => e.uuid)).toEqual([
      uuid(99999),
      uuid(99996),
      uuid(99993),
    ]);

    // The previous release again: it opens (no migration of its own is
    // missing or changed), lists, and its writes keep the full-text rows in
    // step through the new triggers.
    db = await openAs(true);
    const listed = await db.select<{ uuid: string; total: number }[]>(OLD_LIST, [1, 0]);
    expect(listed).toEqual([{ uuid: uuid(100000), total: ROWS - 1 }]);
    const added = "0a1b2c3d-0000-4000-8000-000000000001";
    await db.execute(OLD_ADD, [added, "gif"]);
    await db.execute(OLD_DESCRIBE, [added, "a seahorse by the ocean"]);
    await db.execute(OLD_TAG, [uuid(4242), "seahorse tag17"]);
    await db.execute(OLD_DELETE, [uuid(300)]);
    expect(await misaligned(db)).toBe(0);
    const search = async (text: string) => (await db.select<{ uuid: string }[]>(OLD_SEARCH, [text, 10, 0])).map((r) => r.uuid).sort();
    expect(await search("seahorse")).toEqual([added, uuid(4242)].sort());
    const ocean = await db.select<{ uuid: string; total: number }[]>(OLD_SEARCH, ["ocean", ROWS, 0]);
    expect(ocean.length).toBe(1000 - 1 + 1);
    expect(ocean.map((r) => r.uuid)).not.toContain(uuid(300));

    // And this version once more: nothing to realign, the writes are found.
    db = await openAs(false);
    expect(await misaligned(db)).toBe(0);
    const again = new LibraryRepository(db, data.dir, new EventBus());
    expect((await again.pageEntries({ kind: "search", text: "seahorse" }, null, 10)).entries.map((e) => e.uuid).sort()).toEqual(
      [added, uuid(4242)].sort(),
    );
  }, 300_000);
});

// The library's statements at a million rows, through the real database
// bridge (kivara-sql-cli) and the UI's own repository: the previous
// release's listing, saves and delete on its schema; the one-time upgrade
// this version makes at its first open; then the grid's pages by key, each
// query kind's first page and count, and the saves and delete under the
// re-keyed triggers. Prints figures (milliseconds, the median of several
// runs where a statement can repeat); asserts nothing.
//
//   bench/sql/run-paging.sh [--rows N] [--repeat N] [--aligned]
//
// --aligned builds a library whose full-text rowids already match, so the
// upgrade only checks; without it every full-text row is one off and the
// upgrade writes them all again (the worst case).
import { EventBus } from "../../ui/src/app/bus";
import { setTransport } from "../../ui/src/shell/core";
import Database from "../../ui/src/shell/sql";
import { LibraryRepository, type EntryQuery, type PageCursor } from "../../ui/src/library/repository";
import { startTestBridge, type TestBridge } from "../../ui/src/library/test-support/sql-test-bridge";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { loadavg } from "node:os";

const args = process.argv.slice(2);
const option = (name: string, fallback: number) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const ROWS = option("--rows", 1_000_000);
const REPEAT = option("--repeat", 5);
const ALIGNED = args.includes("--aligned");

const dir = mkdtempSync(join(tmpdir(), "kivara-paging-bench-")) + "/";
const conn = "sqlite:" + dir + "kivara.db";
let bridge: TestBridge | null = null;

async function openAs(previousRelease: boolean): Promise<{ db: Database; ms: number }> {
  await bridge?.stop();
  bridge = await startTestBridge({ previousRelease });
  setTransport({ label: "main", invoke: bridge.invoke, onEvent() {} });
  await bridge.register(conn);
  const t = performance.now();
  const db = await Database.load(conn);
  return { db, ms: performance.now() - t };
}

async function time(work: () => Promise<unknown>): Promise<number> {
  const t = performance.now();
  await work();
  return performance.now() - t;
}

async function median(work: (run: number) => Promise<unknown>): Promise<number> {
  const times: number[] = [];
  for (let run = 0; run < REPEAT; run++) {
    try {
      times.push(await time(() => work(run)));
    } catch (e) {
      console.log(`  (failed: ${String(e)})`);
      return NaN;
    }
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

const print = (what: string, ms: number) => console.log(`${what.padEnd(58)} ${ms.toFixed(2).padStart(10)} ms`);
const uuid = (i: number) => `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`;
// Rows the saves and deletes touch: spread over the table, never the same twice.
const victim = (run: number, salt: number) => uuid(1 + ((run * 7919 + salt * 104729) % ROWS));

const OLD_LIST = "SELECT uuid, COUNT(*) OVER() as total FROM library  ORDER BY created DESC LIMIT $1 OFFSET $2";
const SAVE_TAGS = "UPDATE library SET tags = $2 WHERE uuid = $1";
const SAVE_DESCRIPTION = "UPDATE library SET description = $2 where uuid = $1";
const DELETE = "DELETE FROM library WHERE uuid = $1";

async function saves(db: Database, label: string, salt: number): Promise<void> {
  print(`${label}: one tag save`, await median((run) => db.execute(SAVE_TAGS, [victim(run, salt), "bench saved"])));
  print(`${label}: one description save`, await median((run) => db.execute(SAVE_DESCRIPTION, [victim(run, salt + 1), "bench described"])));
  print(`${label}: one delete`, await median((run) => db.execute(DELETE, [victim(run, salt + 2)])));
}

async function main(): Promise<void> {
  console.log(`rows ${ROWS}, median of ${REPEAT}, load average ${loadavg().map((l) => l.toFixed(2)).join(" ")}`);

  // The previous release's library.
  let { db } = await openAs(true);
  if (!ALIGNED) await db.execute("INSERT INTO library_fts (uuid) VALUES ('stray')");
  // In slices: one statement may run 30 s at most.
  const SLICE = 50_000;
  const built = await time(async () => {
    for (let first = 1; first <= ROWS; first += SLICE) {
      await db.execute(
        "WITH RECURSIVE n(i) AS (SELECT CAST($1 AS INTEGER) UNION ALL SELECT i + 1 FROM n WHERE i < CAST($2 AS INTEGER)) " +
          "INSERT INTO library (uuid, extension, description, tags, created) " +
          "SELECT printf('00000000-0000-4000-8000-%012d', i), CASE i % 4 WHEN 0 THEN 'gif' WHEN 1 THEN 'png' WHEN 2 THEN 'jpg' ELSE 'webp' END, " +
          "CASE WHEN i % 10 = 0 THEN '' ELSE 'picture number ' || i || CASE WHEN i % 1000 = 0 THEN ' by the ocean' ELSE '' END END, " +
          "CASE WHEN i % 10 = 5 THEN '' ELSE 'tag' || (i % 200) || ' mood' || (i % 7) END, " +
          "datetime(1700000000 + i / 20, 'unixepoch') FROM n",
        [first, Math.min(ROWS, first + SLICE - 1)],
      );
    }
  });
  print("build (previous release's triggers)", built);
  if (!ALIGNED) await db.execute("DELETE FROM library_fts WHERE uuid = 'stray'");
  print("previous release: first page (windowed count)", await median(() => db.select(OLD_LIST, [100, 0])));
  print("previous release: page 1000 (offset 99,900)", await median(() => db.select(OLD_LIST, [100, 99_900])));
  await saves(db, "previous release", 1);

  // This version's first open: indexes and the full-text realignment.
  const upgraded = await openAs(false);
  db = upgraded.db;
  print(`first open of this version (upgrade${ALIGNED ? ", rows aligned" : ", every row realigned"})`, upgraded.ms);
  const reopened = await openAs(false);
  db = reopened.db;
  print("a later open (nothing to do)", reopened.ms);

  const repo = new LibraryRepository(db, dir, new EventBus());
  const all: EntryQuery = { kind: "all", typeFilter: null };
  print("first page, all", await median(() => repo.pageEntries(all, null, 100)));
  let after: PageCursor | null = null;
  const pageTimes: number[] = [];
  for (let page = 1; page <= 1000 && (page === 1 || after); page++) {
    pageTimes.push(
      await time(async () => {
        after = (await repo.pageEntries(all, after, 100)).next;
      }),
    );
  }
  print("page 1000 by key, all", pageTimes[pageTimes.length - 1]);
  print("pages 1 to 1000 by key, all: median", [...pageTimes].sort((a, b) => a - b)[pageTimes.length >> 1]);
  print("position by offset for comparison: page 1000 (offset 99,900)", await median(() => repo.listEntries({ limit: 100, offset: 99_900 })));

  const kinds: Array<[string, EntryQuery]> = [
    ["all", all],
    ["type animated", { kind: "all", typeFilter: "animated" }],
    ["type image (3 extensions merged)", { kind: "all", typeFilter: "image" }],
    ["!tag", { kind: "noTags", typeFilter: null }],
    ["!des, type image", { kind: "noDescription", typeFilter: "image" }],
    ["tag include tag17", { kind: "tags", include: ["tag17"], exclude: [], typeFilter: null }],
    ["tag include tag17, exclude mood3", { kind: "tags", include: ["tag17"], exclude: ["mood3"], typeFilter: null }],
    ["tag include (rare) tag199 mood0", { kind: "tags", include: ["tag199 mood0"], exclude: [], typeFilter: null }],
    ["search ocean (1,000 matches)", { kind: "search", text: "ocean" }],
    ["search number 12345 (~100 matches)", { kind: "search", text: "number 12345" }],
    ["search picture (900,000 matches)", { kind: "search", text: "picture" }],
  ];
  for (const [name, query] of kinds) {
    print(`first page: ${name}`, await median(() => repo.pageEntries(query, null, 100)));
    const first = await repo.pageEntries(query, null, 100);
    if (first.next) print(`second page by key: ${name}`, await median(() => repo.pageEntries(query, first.next, 100)));
    print(`count: ${name}`, await median(() => repo.countEntries(query)));
  }
  await saves(db, "this version", 11);
}

main()
  .catch((e) => {
    console.error(e);
    process.exitCode = 1;
  })
  .finally(async () => {
    await bridge?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

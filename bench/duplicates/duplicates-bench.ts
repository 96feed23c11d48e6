// What opening the Duplicates view costs at scale: a library of N entries
// (50,000 by default) with facts, one in 50 having two near copies (a few bits
// flipped) and 2,000 sharing one hash; the rows read through the real
// database bridge (kivara-sql-cli) with the repository's own statement, then
// grouped. Prints figures only.
//   bench/duplicates/run.sh [--rows N]
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { EventBus } from "../../ui/src/app/bus";
import { nearDuplicateGroups } from "../../ui/src/library/near-duplicates";
import { LibraryRepository } from "../../ui/src/library/repository";
import { startTestBridge } from "../../ui/src/library/test-support/sql-test-bridge";
import { setTransport } from "../../ui/src/shell/core";
import Database from "../../ui/src/shell/sql";

const args = process.argv.slice(2);
const at = args.indexOf("--rows");
const rows = at >= 0 ? Number(args[at + 1]) : 50_000;

const dir = mkdtempSync(join(tmpdir(), "kivara-dup-bench-")) + "/";
const bridge = await startTestBridge();
setTransport({ label: "main", invoke: bridge.invoke, onEvent() {} });
const conn = "sqlite:" + dir + "kivara.db";
await bridge.register(conn);
const db = await Database.load(conn);
const repo = new LibraryRepository(db, dir, new EventBus());

// Random 64-bit hashes from SQLite's own generator; every 50th row's two
// followers copy it with three bits flipped; rows 1..2000 share one.
let t = performance.now();
await db.execute(
  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < CAST($1 AS INTEGER)) " +
    "INSERT INTO library (uuid, extension) SELECT printf('00000000-0000-4000-8000-%012d', i), 'png' FROM n",
  [rows],
);
await db.execute(
  "INSERT INTO entry_facts (uuid, size, sha256, dhash) SELECT uuid, 1, uuid, CASE WHEN rowid <= 2000 THEN 123456789 ELSE random() END FROM library",
);
await db.execute(
  // SQLite has no XOR: a ^ m = (a | m) - (a & m).
  "UPDATE entry_facts SET dhash = (SELECT (f.dhash | m) - (f.dhash & m) FROM entry_facts f, " +
    "(SELECT (CAST(substr(entry_facts.uuid, 25) AS INTEGER) % 50) * 7 AS m) WHERE f.uuid = printf('00000000-0000-4000-8000-%012d', " +
    "CAST(substr(entry_facts.uuid, 25) AS INTEGER) / 50 * 50)) " +
    "WHERE CAST(substr(uuid, 25) AS INTEGER) % 50 IN (1, 2) AND CAST(substr(uuid, 25) AS INTEGER) > 2000",
);
console.log(`library of ${rows} entries with facts made in ${(performance.now() - t).toFixed(0)} ms`);

for (let run = 1; run <= 3; run++) {
  t = performance.now();
  const entries = await repo.hashedEntries();
  const read = performance.now() - t;
  t = performance.now();
  const groups = nearDuplicateGroups(entries);
  const grouped = performance.now() - t;
  const sizes = groups.map((g) => g.length).sort((a, b) => b - a);
  console.log(
    `run ${run}: read ${entries.length} hashes in ${read.toFixed(0)} ms, grouped in ${grouped.toFixed(0)} ms: ` +
      `${groups.length} groups (largest ${sizes[0] ?? 0}, then ${sizes.slice(1, 4).join(", ")})`,
  );
}

await bridge.stop();
rmSync(dir, { recursive: true, force: true });

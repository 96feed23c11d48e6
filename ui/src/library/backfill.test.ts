// The backfill against a real library: which rows it asks the host about, in
// which batches, what it writes back, and that it stops when told and picks
// up at the next start with what still lacks facts.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FACTS_BATCH, backfillFacts } from "./backfill";
import type { EntryFacts } from "./repository";
import { openTestLibrary, type TestLibrary } from "./test-support/test-library";

let lib: TestLibrary;
beforeEach(async () => {
  lib = await openTestLibrary();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(async () => {
  vi.restoreAllMocks();
  await lib.close();
});

const factsFor = (uuid: string): EntryFacts => ({ size: 7, width: 2, height: 3, frames: 1, durationMs: null, sha256: "h-" + uuid, dhash: "-9" });

/** The host's entry_facts, with the given entries' files unreadable; records each batch asked. */
function fakeHost(unreadable: Set<string> = new Set()) {
  const batches: string[][] = [];
  lib.data.routes.entry_facts = ({ entries }) => {
    const asked = entries as { uuid: string; extension: string }[];
    batches.push(asked.map((e) => e.uuid));
    return JSON.stringify(asked.map((e) => (unreadable.has(e.uuid) ? { uuid: e.uuid, error: "not found" } : { uuid: e.uuid, facts: factsFor(e.uuid) })));
  };
  return batches;
}

const recorded = async () =>
  (await lib.db.select<{ uuid: string; name: string | null; sha256: string }[]>("SELECT uuid, name, sha256 FROM entry_facts ORDER BY uuid"));

describe("backfill of facts", () => {
  it("fills every entry lacking facts in batches, keeps a known name and passes over unreadable files", async () => {
    const uuids = await lib.seed(Array.from({ length: FACTS_BATCH + 5 }, () => ({})));
    const [named, unreadable, done] = uuids;
    await lib.db.execute("INSERT INTO entry_facts (uuid, name) VALUES ($1, 'deal-with-it.gif')", [named]);
    await lib.repo.saveFacts(done, factsFor(done));
    const batches = fakeHost(new Set([unreadable]));

    expect(await backfillFacts(lib.repo)).toBe(uuids.length - 2);
    expect(batches.map((b) => b.length)).toEqual([FACTS_BATCH, 4]);
    expect(batches.flat()).not.toContain(done);
    const rows = await recorded();
    expect(rows.map((r) => r.uuid)).toEqual(uuids.filter((u) => u !== unreadable).sort());
    expect(rows.find((r) => r.uuid === named)).toEqual({ uuid: named, name: "deal-with-it.gif", sha256: "h-" + named });
    expect(rows.filter((r) => r.uuid !== named).every((r) => r.name === null)).toBe(true);
  });

  it("stops when told and resumes with what still lacks facts", async () => {
    const uuids = await lib.seed(Array.from({ length: FACTS_BATCH * 2 }, () => ({})));
    const batches = fakeHost();
    let stop = false;
    lib.data.routes.entry_facts = ((answer) => (args) => {
      stop = true;
      return answer(args);
    })(lib.data.routes.entry_facts);
    expect(await backfillFacts(lib.repo, () => stop)).toBe(0);
    expect(await recorded()).toEqual([]);

    stop = false;
    const again = fakeHost();
    expect(await backfillFacts(lib.repo, () => stop)).toBe(uuids.length);
    expect(again.flat().sort()).toEqual([...uuids].sort());
    expect(batches).toHaveLength(1);
  });
});

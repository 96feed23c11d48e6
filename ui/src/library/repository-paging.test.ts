// The grid's pages by key against a slow reference: the same rows in the same
// order, read whole with a plain ORDER BY (and OFFSET) over the same filter.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { EntryQuery, PageCursor } from "./repository";
import { openTestLibrary, type TestLibrary } from "./test-support/test-library";

let lib: TestLibrary;
beforeEach(async () => {
  lib = await openTestLibrary();
});
afterEach(async () => {
  await lib.close();
});

// Few distinct seconds, so most rows tie on `created` with others (as an
// import of many files does); two rows carry no time at all.
const EXTENSIONS = ["gif", "png", "jpg", "jpeg", "", "GIF", "webp"];
const TAGS = ["cat", "cat dog", "Cats", "", "it's", "50%_off"];
const DESCRIPTIONS = ["", "a cat", "", "the cat naps", "a dog"];

async function seedRows(n: number, from = 0): Promise<void> {
  for (let i = from; i < from + n; i++) {
    const created = i % 23 === 5 ? null : `2024-01-0${1 + (i % 3)} 12:00:0${i % 4}`;
    await lib.db.execute("INSERT INTO library (uuid, extension, tags, description, created) VALUES ($1, $2, $3, $4, $5)", [
      `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
      EXTENSIONS[i % EXTENSIONS.length],
      TAGS[i % TAGS.length],
      DESCRIPTIONS[i % DESCRIPTIONS.length],
      created,
    ]);
    // Every other WebP is animated; of the rest, half have no facts yet.
    if (EXTENSIONS[i % EXTENSIONS.length] === "webp" && i % 3 !== 0) {
      await lib.db.execute("INSERT INTO entry_facts (uuid, frames) VALUES ($1, $2)", [
        `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
        i % 2 === 0 ? 12 : 1,
      ]);
    }
  }
}

// Written independently of the repository's statements.
function reference(query: EntryQuery): { sql: string; values: unknown[] } {
  if (query.kind === "search") {
    return {
      sql: "SELECT l.uuid FROM library l INNER JOIN library_fts s ON s.uuid = l.uuid WHERE library_fts MATCH $1 ORDER BY s.rank, s.rowid LIMIT -1 OFFSET 0",
      values: [query.text],
    };
  }
  const where: string[] = [];
  const values: unknown[] = [];
  if (query.kind === "noTags") where.push("tags = ''");
  if (query.kind === "noDescription") where.push("description = ''");
  if (query.kind === "tags") {
    for (const t of query.include) where.push(`tags LIKE $${values.push("%" + t + "%")}`);
    for (const t of query.exclude) where.push(`NOT (tags LIKE $${values.push("%" + t + "%")})`);
  }
  const animatedWebp = "uuid IN (SELECT uuid FROM entry_facts WHERE frames >= 2)";
  if (query.typeFilter === "animated") where.push(`(extension = 'gif' OR (extension = 'webp' AND ${animatedWebp}))`);
  if (query.typeFilter === "image") where.push(`(extension IN ('jpg', 'jpeg', 'png') OR (extension = 'webp' AND NOT ${animatedWebp}))`);
  const clause = where.length ? " WHERE " + where.join(" AND ") : "";
  return { sql: `SELECT uuid FROM library${clause} ORDER BY created DESC, rowid DESC LIMIT -1 OFFSET 0`, values };
}

async function expected(query: EntryQuery): Promise<string[]> {
  const { sql, values } = reference(query);
  return (await lib.db.select<{ uuid: string }[]>(sql, values)).map((r) => r.uuid);
}

const QUERIES: Array<{ name: string; query: EntryQuery }> = [
  { name: "all", query: { kind: "all", typeFilter: null } },
  { name: "all animated", query: { kind: "all", typeFilter: "animated" } },
  { name: "all images", query: { kind: "all", typeFilter: "image" } },
  { name: "!tag", query: { kind: "noTags", typeFilter: null } },
  { name: "!tag images", query: { kind: "noTags", typeFilter: "image" } },
  { name: "!des animated", query: { kind: "noDescription", typeFilter: "animated" } },
  { name: "tag include, any case", query: { kind: "tags", include: ["CAT"], exclude: [], typeFilter: null } },
  { name: "tag include and exclude, images", query: { kind: "tags", include: ["cat"], exclude: ["dog"], typeFilter: "image" } },
  { name: "tag wildcards and apostrophe", query: { kind: "tags", include: ["0%_"], exclude: ["it's"], typeFilter: null } },
  { name: "search", query: { kind: "search", text: "cat" } },
  { name: "search by uuid", query: { kind: "search", text: '"8000-0000"' } },
];

async function walk(query: EntryQuery, limit: number, between?: (page: number, shown: string[]) => Promise<void>): Promise<string[][]> {
  const pages: string[][] = [];
  let after: PageCursor | null = null;
  for (;;) {
    const page = await lib.repo.pageEntries(query, after, limit);
    pages.push(page.entries.map((e) => e.uuid));
    expect(page.entries.length).toBeLessThanOrEqual(limit);
    if (!page.next) {
      expect(page.entries.length).toBeLessThan(limit);
      return pages;
    }
    after = page.next;
    await between?.(pages.length, pages.flat());
  }
}

describe("pageEntries and countEntries", () => {
  it.each(QUERIES.flatMap((q) => [7, 10].map((limit) => ({ ...q, limit }))))(
    "$name, pages of $limit: the reference's rows in its order, and its count",
    async ({ query, limit }) => {
      await seedRows(70);
      const want = await expected(query);
      expect(want.length).toBeGreaterThan(0);
      const pages = await walk(query, limit);
      expect(pages.flat()).toEqual(want);
      expect(await lib.repo.countEntries(query)).toBe(want.length);
      // Each card's extension comes with its page.
      const first = await lib.repo.pageEntries(query, null, limit);
      for (const e of first.entries) expect(e.extension).toBe((await lib.repo.getEntry(e.uuid))?.extension);
    },
  );

  it.each(QUERIES)("$name: inserts and deletes between pages neither repeat nor skip an entry", async ({ query }) => {
    await seedRows(70);
    const before = await expected(query);
    const removed = new Set<string>();
    const removedUnseen: string[] = [];
    const pages = await walk(query, 6, async (page, seen) => {
      if (page > 3) return;
      // New rows, each tied on its second with older ones; some without a time.
      await seedRows(4, 1000 + page * 10);
      // One entry already shown and one still to come go away.
      const shown = before.filter((u) => seen.includes(u) && !removed.has(u));
      const coming = before.filter((u) => !seen.includes(u) && !removed.has(u));
      for (const uuid of [shown[0], coming[coming.length - 1]]) {
        if (!uuid) continue;
        removed.add(uuid);
        if (!seen.includes(uuid)) removedUnseen.push(uuid);
        await lib.db.execute("DELETE FROM library WHERE uuid = $1", [uuid]);
      }
    });
    const listed = pages.flat();
    expect(new Set(listed).size).toBe(listed.length);
    // Every entry there from start to end is listed, in the reference's order.
    const throughout = before.filter((u) => !removed.has(u));
    expect(listed.filter((u) => throughout.includes(u))).toEqual(throughout);
    for (const uuid of removedUnseen) expect(listed).not.toContain(uuid);
  });

  it("an empty library: one empty page, count 0", async () => {
    for (const { query } of QUERIES) {
      expect(await lib.repo.pageEntries(query, null, 10)).toEqual({ entries: [], next: null });
      expect(await lib.repo.countEntries(query)).toBe(0);
    }
  });

  it("reads the grid's pages on the background lane", async () => {
    await seedRows(5);
    for (const { query } of QUERIES) {
      await lib.repo.pageEntries(query, null, 3);
      await lib.repo.countEntries(query);
    }
    const lanes = new Set(lib.shell.commands("plugin:sql|select").map((c) => c.args.lane));
    expect([...lanes]).toEqual(["background"]);
  });

  // The listings read an index in order from the key: no sort of the matches.
  it.each(QUERIES.filter((q) => q.query.kind !== "search"))("$name reads its index in order, without a sort", async ({ query }) => {
    await seedRows(70);
    const first = await lib.repo.pageEntries(query, null, 2);
    await lib.repo.pageEntries(query, first.next, 2);
    const [, keyed] = lib.shell.commands("plugin:sql|select");
    expect(keyed.args.query).toContain("created < $2");
    const plan = await lib.db.select<{ detail: string }[]>("EXPLAIN QUERY PLAN " + keyed.args.query, keyed.args.values);
    const details = plan.map((r) => r.detail).join("\n");
    expect(details).not.toContain("TEMP B-TREE");
    const typed = "typeFilter" in query && query.typeFilter;
    const subset = query.kind === "noTags" ? "untagged_" : query.kind === "noDescription" ? "undescribed_" : "";
    const index = `library_${subset}${typed ? "extension_created (extension=? AND created<?)" : "created (created<?)"}`;
    expect(details).toContain("USING INDEX " + index);
  });
});

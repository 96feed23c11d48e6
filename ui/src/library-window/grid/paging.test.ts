import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { EntryQuery, GridEntry, KeyedPage, PageCursor } from "../../library/repository";
import { GridPaging, type PagedList, type PageSource } from "./paging";

/** A library of `size` entries, newest first, whose answers the test releases one by one. */
function fakeLibrary(size: number) {
  let rows: GridEntry[] = Array.from({ length: size }, (_, i) => ({ uuid: `u${size - i}`, extension: i % 2 ? "png" : "gif" }));
  const pending: { op: "page" | "count"; query: EntryQuery; after: PageCursor | null; limit: number; answer(): void; fail(e: unknown): void }[] = [];
  const repo: PageSource = {
    pageEntries: (query, after, limit) =>
      new Promise<KeyedPage>((res, rej) => {
        pending.push({
          op: "page",
          query,
          after,
          limit,
          answer: () => {
            // The fake keys its rows by position; the cursor is opaque to the grid.
            const from = after ? after.rowid : 0;
            const entries = rows.slice(from, from + limit);
            res({ entries, next: entries.length < limit ? null : { created: null, rowid: from + entries.length } });
          },
          fail: rej,
        });
      }),
    countEntries: (query) =>
      new Promise<number>((res, rej) => {
        pending.push({ op: "count", query, after: null, limit: 0, answer: () => res(query.kind === "search" ? 1 : rows.length), fail: rej });
      }),
  };
  const take = (op: "page" | "count") => {
    const i = pending.findIndex((p) => p.op === op);
    if (i < 0) throw new Error(`no ${op} asked for`);
    return pending.splice(i, 1)[0];
  };
  return {
    repo,
    pending,
    take,
    /** Answers the oldest request of that kind and lets its continuations run. */
    async answer(op: "page" | "count") {
      const p = take(op);
      p.answer();
      await flush();
      return p;
    },
    setRows: (f: (rows: GridEntry[]) => GridEntry[]) => (rows = f(rows)),
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const ALL: EntryQuery = { kind: "all", typeFilter: null };
const SEARCH: EntryQuery = { kind: "search", text: "cat" };

function start(size: number) {
  const lib = fakeLibrary(size);
  const lists: PagedList[] = [];
  const totals: number[] = [];
  const paging = new GridPaging(lib.repo, (l) => lists.push(l), (t) => totals.push(t));
  const uuids = () => paging.current.entries.map((e) => e.uuid);
  return { lib, lists, totals, paging, uuids };
}

let logs: unknown[][];
beforeEach(() => {
  logs = [];
  vi.spyOn(console, "log").mockImplementation((...a: unknown[]) => void logs.push(a));
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());
const loadsLogged = () => logs.filter((a) => a[0] === "Loading more...").map((a) => a[1]);

describe("paging by cursor", () => {
  it("paints the first page before the count, hands each page's cursor to the next, and stops asking once a page comes back short", async () => {
    const { lib, totals, paging, uuids } = start(250);
    paging.first(ALL);
    expect(lib.pending.map((p) => p.op).sort()).toEqual(["count", "page"]);
    const first = await lib.answer("page");
    expect(first).toMatchObject({ after: null, limit: 100, query: ALL });
    expect(paging.current).toMatchObject({ state: "ready", change: "first" });
    expect(uuids()).toHaveLength(100);
    expect(paging.current.entries[0]).toEqual({ uuid: "u250", extension: "gif" });
    expect(totals).toEqual([]);
    await lib.answer("count");
    expect(totals).toEqual([250]);

    for (const position of [100, 200]) {
      paging.more();
      paging.more(); // one load at a time
      expect(lib.pending).toHaveLength(1);
      expect(await lib.answer("page")).toMatchObject({ after: { rowid: position }, limit: 100 });
    }
    expect(uuids()).toEqual(Array.from({ length: 250 }, (_, i) => `u${250 - i}`));
    expect(paging.current.change).toBe("more");
    // Past the end: logged as before, but nothing asked and no count.
    paging.more();
    paging.more();
    expect(lib.pending).toEqual([]);
    expect(loadsLogged()).toEqual([0, 100, 200, 250, 250]);
    expect(totals).toEqual([250]);
  });

  it("lets no older answer into a newer list: an overtaken next page, an overtaken first page and its count", async () => {
    const { lib, totals, paging, uuids } = start(300);
    paging.first(SEARCH);
    await lib.answer("page");
    const slowCount = lib.take("count");
    paging.first(ALL);
    slowCount.answer(); // the search's count, after the list moved on
    await lib.answer("page");
    await lib.answer("count");
    expect(totals).toEqual([300]);
    paging.more(); // held
    const heldMore = lib.take("page");
    paging.first(SEARCH);
    const searchPage = lib.take("page");
    const searchCount = lib.take("count");
    paging.first(ALL);
    // The newest first page answers, then everything older.
    await lib.answer("page");
    heldMore.answer();
    searchPage.answer();
    searchCount.answer();
    await flush();
    expect(uuids()).toEqual(Array.from({ length: 100 }, (_, i) => `u${300 - i}`));
    await lib.answer("count");
    expect(totals).toEqual([300, 300]);
    expect(uuids()).toHaveLength(100);
    // Not left waiting by the dropped page: the next page follows the newest first page.
    paging.more();
    expect(await lib.answer("page")).toMatchObject({ query: ALL, after: { rowid: 100 } });
    expect(uuids()).toHaveLength(200);
  });

  it("empties the list with the reason and a total of 0 after a failed first page, and asks for no further page until a first page succeeds", async () => {
    const { lib, totals, paging, lists } = start(150);
    paging.first(ALL);
    await lib.answer("page");
    await lib.answer("count");
    paging.first(SEARCH);
    lib.take("page").fail("error returned from database: (code: 1) database disk image is malformed");
    await flush();
    expect(lists.at(-1)).toEqual({ entries: [], state: "failed", change: "first", error: "database disk image is malformed" });
    // The count of the failed query, answered later, claims nothing either.
    await lib.answer("count");
    expect(totals).toEqual([150, 0]);
    paging.more();
    expect(lib.pending).toEqual([]);
    paging.first(ALL);
    await lib.answer("page");
    paging.more();
    expect(lib.take("page")).toMatchObject({ after: { rowid: 100 } });
  });
});

describe("a library change", () => {
  async function scrolledThrough(size: number, pages: number) {
    const s = start(size);
    s.paging.first(ALL);
    await s.lib.answer("page");
    await s.lib.answer("count");
    for (let p = 1; p < pages; p++) {
      s.paging.more();
      await s.lib.answer("page");
    }
    return s;
  }

  it("at the top loads the first page again: the list shrinks to it, new entry first", async () => {
    const { lib, paging, uuids, totals } = await scrolledThrough(300, 3);
    lib.setRows((rows) => [{ uuid: "new", extension: "gif" }, ...rows]);
    paging.libraryChanged(false);
    expect(await lib.answer("page")).toMatchObject({ after: null, limit: 100 });
    await lib.answer("count");
    expect(uuids()).toHaveLength(100);
    expect(uuids().slice(0, 2)).toEqual(["new", "u300"]);
    expect(paging.current.change).toBe("first");
    expect(totals).toEqual([300, 301]);
  });

  it("scrolled down reads the loaded range again in one go: same length, new entries in front, deleted ones gone, count updated", async () => {
    const { lib, paging, uuids, totals } = await scrolledThrough(300, 3);
    paging.more(); // under way when the library changes; its answer is dropped
    const held = lib.take("page");
    const before = uuids();
    lib.setRows((rows) => [{ uuid: "new", extension: "png" }, ...rows.filter((r) => r.uuid !== "u150")]);
    paging.libraryChanged(true);
    expect(await lib.answer("page")).toMatchObject({ after: null, limit: 300 });
    held.answer();
    await flush();
    await lib.answer("count");
    expect(paging.current.change).toBe("reload");
    expect(uuids()).toEqual(["new", ...before.filter((u) => u !== "u150")]);
    expect(totals).toEqual([300, 300]);
    paging.more();
    expect(await lib.answer("page")).toMatchObject({ after: { rowid: 300 } });
    expect(new Set(uuids()).size).toBe(uuids().length);
  });

  it("scrolled down, changes that come while the loaded range is being read again cost one more read after it, not one each", async () => {
    const { lib, paging, uuids } = await scrolledThrough(300, 3);
    paging.libraryChanged(true);
    lib.setRows((rows) => [{ uuid: "a", extension: "gif" }, ...rows]);
    paging.libraryChanged(true);
    paging.libraryChanged(true);
    expect(lib.pending.filter((p) => p.op === "page")).toHaveLength(1);
    await lib.answer("page");
    // One more read follows the first, for the changes that came during it.
    expect(lib.pending.filter((p) => p.op === "page")).toHaveLength(1);
    await lib.answer("page");
    expect(lib.pending.filter((p) => p.op === "page")).toHaveLength(0);
    expect(uuids()[0]).toBe("a");
    // A change of filters meanwhile takes over: no read of the old query follows it.
    paging.libraryChanged(true);
    paging.libraryChanged(true);
    paging.first(SEARCH);
    lib.take("page").answer();
    await lib.answer("page");
    expect(lib.pending.filter((p) => p.op === "page")).toHaveLength(0);
  });
});

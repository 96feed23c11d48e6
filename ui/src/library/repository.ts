// The UI's only way to the library rows. No cache: every call asks the
// database again. Statements go out one at a time without a transaction, so
// each operation is a sequence of single statements; user text (tags,
// descriptions, search text, UUIDs) only ever travels as a bound parameter.
import type { EventBus } from "../app/bus";
import { exists, moveToTrash, removeFile } from "../shell/fs";
import { libraryFilePath, thumbnailPath } from "./layout";
import type Database from "../shell/sql";
import { literalPlan, searchPlan, unreadableQuery, type SearchPlan } from "./search-text";

export interface ImportAnswer {
  uuid: string;
  extension: string;
}

export interface EntryRow {
  uuid: string;
  description: string;
  tags: string;
  created: string;
  updated: string;
  extension: string;
  provenance: string;
}

export type TypeFilter = "animated" | "image";

export interface ListOptions {
  limit: number;
  offset: number;
  typeFilter?: TypeFilter | null;
}

export interface TagQueryOptions extends ListOptions {
  include?: string[];
  exclude?: string[];
}

export interface TagCount {
  tag: string;
  /** How many entries carry the tag itself (a filter by it also finds longer tags containing it). */
  count: number;
}

export interface EntryPage {
  entries: string[];
  total: number;
}

/** What the grid lists; each kind pages by key and counts on its own. */
export type EntryQuery =
  | { kind: "all" | "noTags" | "noDescription"; typeFilter: TypeFilter | null }
  | { kind: "tags"; include: string[]; exclude: string[]; typeFilter: TypeFilter | null }
  | { kind: "search"; text: string };

/** What a card needs of its entry, answered with the page so no card asks again. */
export interface GridEntry {
  uuid: string;
  extension: string;
}

/**
 * Where the next page of a query starts: the sort key of the last entry
 * shown. Opaque to callers: hand back what a page answered. A listing keys on
 * (created, rowid); a search on the last entry's rowid, with its rank (as
 * SQLite's own 17-digit text, which reads back as the same number) for when
 * that entry has gone.
 */
export type PageCursor = { created: string | null; rowid: number } | { rank: string; rowid: number };

export interface KeyedPage {
  entries: GridEntry[];
  /** null once the page came back short: there is nothing after it. */
  next: PageCursor | null;
}

/**
 * The longest search text sent to the database, in characters. A typed query
 * is a few words; 256 characters holds a long sentence or a pasted title with
 * room to spare. The cost of a trigram search grows with every character (each
 * adds a trigram whose positions are all read), so a paste of a whole page
 * would hold the database for the full statement limit and take gigabytes.
 */
export const SEARCH_TEXT_LIMIT = 256;

/** The text cut to SEARCH_TEXT_LIMIT characters (code points: a character is never split in half). */
export function capSearchText(text: string): string {
  // Each code point is at least one UTF-16 unit, so a short text needs no walk.
  if (text.length <= SEARCH_TEXT_LIMIT) return text;
  let end = 0;
  for (let n = 0; n < SEARCH_TEXT_LIMIT && end < text.length; n++) end += (text.codePointAt(end) ?? 0) > 0xffff ? 2 : 1;
  return text.slice(0, end);
}

/** Deletes a file; one that is already gone counts as deleted, any other failure stands. */
async function removeFileIfPresent(path: string): Promise<void> {
  try {
    await removeFile(path);
  } catch (e) {
    let gone = false;
    try {
      gone = !(await exists(path));
    } catch {
      /* the original failure is the one worth reporting */
    }
    if (!gone) throw e;
  }
}

/**
 * Moves a file to the trash, or deletes it where there is no trash; one that
 * is already gone counts as removed, any other failure stands.
 */
async function trashFileIfPresent(path: string): Promise<void> {
  let trashed: boolean;
  try {
    trashed = await moveToTrash(path);
  } catch (e) {
    let gone = false;
    try {
      gone = !(await exists(path));
    } catch {
      /* the original failure is the one worth reporting */
    }
    if (gone) return;
    throw e;
  }
  if (!trashed) await removeFileIfPresent(path);
}

export interface RemoveOptions {
  /** Move the library file to the desktop's trash (where there is one) rather than delete it. */
  trash?: boolean;
}

// The matches of a search ($1) with their rank: the full-text rows of uuid,
// description and tags, and the entries whose name matches, each entry once
// at its best rank. Each is joined to its library row by rowid (a full-text
// row's rowid is its library row's); the uuid must agree as well, so a
// library whose rowids an outside VACUUM renumbered answers no stranger's row
// before the next open realigns it. `only` narrows both arms to one rowid.
const searchMatches = (only = "") =>
  "SELECT rowid AS rid, uuid AS u, rank AS r FROM library_fts WHERE library_fts MATCH $1" +
  (only ? " AND rowid = " + only : "") +
  " UNION ALL SELECT l.rowid, l.uuid, n.rank FROM entry_names_fts n CROSS JOIN library l ON l.uuid = n.uuid" +
  " WHERE entry_names_fts MATCH $1" +
  (only ? " AND l.rowid = " + only : "");
const SEARCH_JOIN =
  "(SELECT rid, u, min(r) AS r FROM (" + searchMatches() + ") GROUP BY rid) s " +
  "INNER JOIN library l ON l.rowid = s.rid AND l.uuid = s.u";

// Well below SQLite's limit on bound parameters.
const KNOWN_BATCH = 500;

/** The extensions a type filter admits; compared exactly, so '' and "GIF" match neither type. */
function typeExtensions(typeFilter: ListOptions["typeFilter"]): string[] {
  if (!typeFilter) return [];
  return typeFilter === "animated" ? ["gif"] : ["jpg", "jpeg", "png"];
}

/** The type filter as one condition (a count reads it off the index in one go); null without one. */
function extensionIn(typeFilter: ListOptions["typeFilter"]): string | null {
  const extensions = typeExtensions(typeFilter);
  return extensions.length ? "extension IN (" + extensions.map((e) => "'" + e + "'").join(", ") + ")" : null;
}

/**
 * What is listed newest first: the grid's listings, and a search for words
 * the trigram index cannot find (each a substring of the entry's name, tags
 * or description).
 */
type Listing = Exclude<EntryQuery, { kind: "search" }> | { kind: "substring"; words: string[]; typeFilter: null };

/** A LIKE pattern that finds the text anywhere, its own "%", "_" and "\\" taken literally. */
const containing = (text: string) => "%" + text.replace(/[\\%_]/g, (c) => "\\" + c) + "%";

/**
 * The conditions of a listing besides its type filter, with their values
 * numbered from `first` on. Tag patterns keep LIKE's substring test: an
 * included tag also selects longer tags that contain it, without regard to
 * ASCII case, with "%" and "_" as wildcards.
 */
function listConditions(query: Listing, first: number): { conditions: string[]; values: string[] } {
  const conditions: string[] = [];
  const values: string[] = [];
  if (query.kind === "noTags") conditions.push("tags = ''");
  if (query.kind === "noDescription") conditions.push("description = ''");
  if (query.kind === "substring") {
    if (query.words.length === 0) conditions.push("0");
    for (const word of query.words) {
      values.push(containing(word));
      const n = "$" + (first + values.length - 1);
      conditions.push(
        "(tags LIKE " + n + " ESCAPE '\\' OR description LIKE " + n + " ESCAPE '\\' OR " +
          "(SELECT f.name FROM entry_facts f WHERE f.uuid = library.uuid) LIKE " + n + " ESCAPE '\\')",
      );
    }
  }
  if (query.kind === "tags") {
    for (const [tags, test] of [
      [query.include, "LIKE"],
      [query.exclude, "NOT LIKE"],
    ] as const) {
      for (const tag of tags) {
        values.push("%" + tag + "%");
        conditions.push("tags " + test + " $" + (first + values.length - 1));
      }
    }
  }
  return { conditions, values };
}

const where = (conditions: string[]) => (conditions.length ? "WHERE " + conditions.join(" AND ") + " " : "");

interface KeyedRow {
  uuid: string;
  extension: string | null;
  created: string | null;
  rid: number;
}

interface RankedRow {
  uuid: string;
  extension: string | null;
  rid: number;
  rank_key: string;
}

const NEWEST_FIRST = "ORDER BY created DESC, rid DESC";

export class LibraryRepository {
  // Two tag writes for one entry started together would otherwise leave links
  // from both, so they queue per entry. The queue is the repository's: the
  // window has one repository, and nothing else writes tags.
  private readonly tagWrites = new Map<string, Promise<void>>();

  constructor(
    readonly db: Database,
    readonly dataDir: string,
    readonly bus: EventBus,
  ) {}

  private serialized(uuid: string, work: () => Promise<void>): Promise<void> {
    const previous = this.tagWrites.get(uuid) ?? Promise.resolve();
    const run = previous.catch(() => {}).then(work);
    // The tail never rejects: the caller of `run` hears of the failure.
    const tail = run.catch(() => {});
    this.tagWrites.set(uuid, tail);
    void tail.then(() => {
      if (this.tagWrites.get(uuid) === tail) this.tagWrites.delete(uuid);
    });
    return run;
  }

  private post(type: "gif:removed" | "tags:changed"): void {
    this.bus.post({ type });
  }

  async addEntry(entry: ImportAnswer): Promise<void> {
    await this.db.execute("INSERT INTO library (uuid, extension) VALUES ($1, $2);", [entry.uuid, entry.extension]);
  }

  async updateEntry(uuid: string, description: string): Promise<void> {
    await this.db.execute("UPDATE library SET description = $2 where uuid = $1", [uuid, description]);
  }

  async getEntry(uuid: string): Promise<EntryRow | undefined> {
    const rows = await this.db.select<EntryRow[]>("SELECT * FROM library WHERE uuid = $1", [uuid]);
    return rows[0];
  }

  async removeTagsForEntry(uuid: string): Promise<void> {
    await this.db.execute("DELETE FROM library_tags where library_uuid = $1", [uuid]);
    await this.db.execute(
      "DELETE FROM tags WHERE NOT EXISTS (SELECT 1 FROM library_tags WHERE library_tags.tag = tags.tag)",
    );
  }

  /** Replaces the entry's tags; calls for one entry run one after another, the last one wins. */
  setTagsForEntry(uuid: string, tags: string[]): Promise<void> {
    const db = this.db;
    const list = tags.slice();
    return this.serialized(uuid, async () => {
      await this.removeTagsForEntry(uuid);
      for (const tag of list) {
        await db.execute("INSERT OR IGNORE INTO tags values($1);", [tag]);
        await db.execute("INSERT INTO library_tags VALUES ($1, $2);", [uuid, tag]);
      }
      await db.execute("UPDATE library SET tags = $2 WHERE uuid = $1", [uuid, list.join(" ")]);
      this.post("tags:changed");
    });
  }

  async getTagsForEntry(uuid: string): Promise<string[]> {
    const rows = await this.db.select<{ tag: string }[]>("SELECT * from library_tags WHERE library_uuid = $1", [uuid]);
    return rows.map((r) => r.tag);
  }

  async listTags(): Promise<string[]> {
    const rows = await this.db.select<{ tag: string }[]>("SELECT * from tags ORDER BY tag");
    return rows.map((r) => r.tag);
  }

  /**
   * Deletes the entry's links, row and both files, then announces it. A file
   * that is already gone counts as deleted, so an entry that lost a file can
   * still be removed completely. With `trash`, the library file goes to the
   * desktop's trash, so a deletion by mistake can be undone from the file
   * manager. Rejects for a UUID without a row.
   */
  async removeEntry(uuid: string, { trash = false }: RemoveOptions = {}): Promise<void> {
    const entry = await this.getEntry(uuid);
    await this.removeTagsForEntry(uuid);
    await this.db.execute("DELETE FROM library WHERE uuid = $1", [uuid]);
    if (!entry) throw new Error(`no library entry ${uuid}`);
    await removeFileIfPresent(thumbnailPath(this.dataDir, uuid));
    const file = libraryFilePath(this.dataDir, uuid, entry.extension);
    await (trash ? trashFileIfPresent(file) : removeFileIfPresent(file));
    this.post("gif:removed");
    this.post("tags:changed");
  }

  /**
   * Takes back the row of an import that was never announced; its files are
   * the host's to remove (discard_import). Links go first, since the row
   * cannot go while one points at it; there are none unless someone tagged
   * the entry before it was taken back.
   */
  async removeImportRow(uuid: string): Promise<void> {
    const links = await this.db.execute("DELETE FROM library_tags WHERE library_uuid = $1", [uuid]);
    await this.db.execute("DELETE FROM library WHERE uuid = $1", [uuid]);
    if (links.rowsAffected > 0) {
      await this.db.execute(
        "DELETE FROM tags WHERE NOT EXISTS (SELECT 1 FROM library_tags WHERE library_tags.tag = tags.tag)",
      );
      this.post("tags:changed");
    }
  }

  // The operations by position below answer a page and the number of all
  // matches: one plain page statement, then a count when the page is not
  // empty (an empty page counts 0, as it always did). A windowed count in the
  // page statement would make SQLite read and sort every match for each page.
  private async listByPosition(query: Exclude<EntryQuery, { kind: "search" }>, { limit, offset }: ListOptions): Promise<EntryPage> {
    // $1 and $2 are the limit and the offset; the patterns follow.
    const { conditions, values } = listConditions(query, 3);
    const typed = extensionIn(query.typeFilter);
    if (typed) conditions.push(typed);
    const all = [limit, offset, ...values];
    const rows = await this.db.select<{ uuid: string }[]>(
      "SELECT uuid FROM library " + where(conditions) + "ORDER BY created DESC, rowid DESC LIMIT $1 OFFSET $2",
      all,
    );
    if (rows.length === 0) return { entries: [], total: 0 };
    const counted = await this.db.select<{ total: number }[]>(("SELECT COUNT(*) AS total FROM library " + where(conditions)).trimEnd(), all);
    return { entries: rows.map((r) => r.uuid), total: Number(counted[0]?.total ?? 0) };
  }

  listEntries({ limit, offset, typeFilter }: ListOptions): Promise<EntryPage> {
    return this.listByPosition({ kind: "all", typeFilter: typeFilter ?? null }, { limit, offset });
  }

  listEntriesTagQuery({ limit, offset, typeFilter, include = [], exclude = [] }: TagQueryOptions): Promise<EntryPage> {
    return this.listByPosition({ kind: "tags", include, exclude, typeFilter: typeFilter ?? null }, { limit, offset });
  }

  listEntriesNoTags({ limit, offset, typeFilter }: ListOptions): Promise<EntryPage> {
    return this.listByPosition({ kind: "noTags", typeFilter: typeFilter ?? null }, { limit, offset });
  }

  listEntriesNoDescription({ limit, offset, typeFilter }: ListOptions): Promise<EntryPage> {
    return this.listByPosition({ kind: "noDescription", typeFilter: typeFilter ?? null }, { limit, offset });
  }

  /**
   * Search by position, as planned by `searching`. Only the text's first
   * SEARCH_TEXT_LIMIT characters are used, whoever calls. It runs on the
   * database's background lane: trigram matching over long texts can take
   * seconds even for a capped text, and meanwhile every other statement
   * (paging, tag writes, imports) goes on.
   */
  searchLibrary(query: string, limit: number, offset: number): Promise<EntryPage> {
    return this.searching(query, async (plan) => {
      if (plan.kind === "substring") {
        const listing = { kind: "substring" as const, words: plan.words, typeFilter: null };
        const { conditions, values } = listConditions(listing, 3);
        const rows = await this.db.select<{ uuid: string }[]>(
          "SELECT uuid FROM library " + where(conditions) + "ORDER BY created DESC, rowid DESC LIMIT $1 OFFSET $2",
          [limit, offset, ...values],
          "background",
        );
        if (rows.length === 0) return { entries: [], total: 0 };
        return { entries: rows.map((r) => r.uuid), total: await this.countListing(listing) };
      }
      const rows = await this.db.select<{ uuid: string }[]>(
        "SELECT l.uuid FROM " + SEARCH_JOIN + " ORDER BY s.r, s.rid LIMIT $2 OFFSET $3",
        [plan.text, limit, offset],
        "background",
      );
      if (rows.length === 0) return { entries: [], total: 0 };
      return { entries: rows.map((r) => r.uuid), total: await this.countMatches(plan.text) };
    });
  }

  /**
   * Runs a search by its plan (see search-text.ts): a text FTS5 cannot read
   * is searched again as literal words, so that "cat-typing" or a lone quote
   * still finds what it says; a failure of that second search, or any other
   * failure, rejects.
   */
  private async searching<T>(query: string, run: (plan: SearchPlan) => Promise<T>): Promise<T> {
    const text = capSearchText(query);
    const plan = searchPlan(text);
    try {
      return await run(plan);
    } catch (e) {
      if (plan.kind !== "match" || !unreadableQuery(e)) throw e;
      return run(literalPlan(text));
    }
  }

  private async countMatches(text: string): Promise<number> {
    const rows = await this.db.select<{ total: number }[]>(
      "SELECT COUNT(DISTINCT rid) AS total FROM (" + searchMatches() + ") s INNER JOIN library l ON l.rowid = s.rid AND l.uuid = s.u",
      [text],
      "background",
    );
    return Number(rows[0]?.total ?? 0);
  }

  /** Which of the given UUIDs have a row; looked up by key in batches, so a large library costs no scan. */
  async knownEntries(uuids: string[]): Promise<Set<string>> {
    const known = new Set<string>();
    for (let i = 0; i < uuids.length; i += KNOWN_BATCH) {
      const batch = uuids.slice(i, i + KNOWN_BATCH);
      const marks = batch.map((_, j) => "$" + (j + 1)).join(", ");
      const rows = await this.db.select<{ uuid: string }[]>("SELECT uuid FROM library WHERE uuid IN (" + marks + ")", batch);
      for (const r of rows) known.add(r.uuid);
    }
    return known;
  }

  /**
   * One page of a query, newest first (best match first for a search), from
   * `after` (null: the first page), with what each card needs. Each page
   * starts after the key of the last entry shown, so entries added or removed
   * between two pages neither repeat nor hide one already listed; the pages
   * of a listing read an index in order from that key, however deep. Reads on
   * the background lane, so the grid never holds up an import's insert.
   */
  async pageEntries(query: EntryQuery, after: PageCursor | null, limit: number): Promise<KeyedPage> {
    if (query.kind === "search") {
      return this.searching(query.text, (plan) =>
        plan.kind === "match"
          ? this.pageSearch(plan.text, after && "rank" in after ? after : null, limit)
          : this.pageListed({ kind: "substring", words: plan.words, typeFilter: null }, after, limit),
      );
    }
    return this.pageListed(query, after, limit);
  }

  private async pageListed(query: Listing, after: PageCursor | null, limit: number): Promise<KeyedPage> {
    const key = after && "created" in after ? after : null;
    let rows = await this.pageListing(query, key, limit);
    // Rows without a creation time sort last and no key range reaches them:
    // once the dated rows are used up, the undated ones follow by rowid.
    if (rows.length < limit && key && key.created !== null) {
      rows = rows.concat(await this.pageListing(query, { created: null, rowid: Number.MAX_SAFE_INTEGER }, limit - rows.length));
    }
    const last = rows[rows.length - 1];
    return {
      entries: rows.map((r) => ({ uuid: r.uuid, extension: r.extension ?? "" })),
      next: rows.length < limit ? null : { created: last.created, rowid: Number(last.rid) },
    };
  }

  /**
   * One page of a listing after the key, newest first. A type filter of
   * several extensions reads one ordered index scan per extension and merges
   * them, as one scan of several extensions would need a sort.
   */
  private pageListing(query: Listing, key: { created: string | null; rowid: number } | null, limit: number): Promise<KeyedRow[]> {
    // $1 is the limit; $2 and $3 the key; the patterns follow.
    const { conditions, values } = listConditions(query, 4);
    if (key) {
      conditions.push(
        key.created === null
          ? "created IS NULL AND rowid < CAST($3 AS INTEGER)"
          : "(created < $2 OR (created = $2 AND rowid < CAST($3 AS INTEGER)))",
      );
    }
    const select = "SELECT uuid, extension, created, rowid AS rid FROM library ";
    const extensions = typeExtensions(query.typeFilter);
    let sql: string;
    if (extensions.length <= 1) {
      sql = select + where(extensions.length ? [...conditions, "extension = '" + extensions[0] + "'"] : conditions) + NEWEST_FIRST + " LIMIT $1";
    } else {
      // A compound with one ORDER BY merges the arms as each reads its index
      // in order, and stops once the limit is reached.
      sql =
        extensions.map((e) => select + where([...conditions, "extension = '" + e + "'"]).trimEnd()).join(" UNION ALL ") +
        " " +
        NEWEST_FIRST +
        " LIMIT $1";
    }
    return this.db.select<KeyedRow[]>(sql, [limit, key?.created ?? null, key?.rowid ?? null, ...values], "background");
  }

  /**
   * One page of a search after the key, best match first. FTS5 ranks every
   * match for any page, so the key saves no work; it keeps the pages from
   * repeating or skipping an entry when rows come or go between them. A rank
   * is not a stable value (every insert or delete changes the statistics it
   * is computed from), so the key is the last entry shown, ranked anew: the
   * page goes on after wherever that entry stands now. Only when that entry
   * is gone (or no longer matches) does the rank it had stand in for it.
   */
  private async pageSearch(text: string, key: { rank: string; rowid: number } | null, limit: number): Promise<KeyedPage> {
    const rank = "coalesce((SELECT min(r) FROM (" + searchMatches("CAST($4 AS INTEGER)") + ")), CAST($3 AS REAL))";
    const after = key ? " WHERE s.r > " + rank + " OR (s.r = " + rank + " AND s.rid > CAST($4 AS INTEGER))" : "";
    const rows = await this.db.select<RankedRow[]>(
      "SELECT l.uuid, l.extension, s.rid, printf('%!.17g', s.r) AS rank_key FROM " +
        SEARCH_JOIN +
        after +
        " ORDER BY s.r, s.rid LIMIT $2",
      [text, limit, key?.rank ?? null, key?.rowid ?? null],
      "background",
    );
    const last = rows[rows.length - 1];
    return {
      entries: rows.map((r) => ({ uuid: r.uuid, extension: r.extension ?? "" })),
      next: rows.length < limit ? null : { rank: last.rank_key, rowid: Number(last.rid) },
    };
  }

  /** How many entries the query matches in all: one count, on the background lane. */
  async countEntries(query: EntryQuery): Promise<number> {
    if (query.kind === "search") {
      return this.searching(query.text, (plan) =>
        plan.kind === "match" ? this.countMatches(plan.text) : this.countListing({ kind: "substring", words: plan.words, typeFilter: null }),
      );
    }
    return this.countListing(query);
  }

  private async countListing(query: Listing): Promise<number> {
    const { conditions, values } = listConditions(query, 1);
    const typed = extensionIn(query.typeFilter);
    if (typed) conditions.push(typed);
    const count = ("SELECT COUNT(*) AS total FROM library " + where(conditions)).trimEnd();
    const rows = await this.db.select<{ total: number }[]>(count, values, "background");
    return Number(rows[0]?.total ?? 0);
  }

  async getLibraryTotal(): Promise<number> {
    const rows = await this.db.select<{ total: number }[]>("SELECT COUNT(*) as total FROM library");
    return rows.length ? Number(rows[0].total) : 0;
  }

  // ---- the library's tags as a whole (the sidebar) ----
  // A tag lives in three places: its row in tags, its links in library_tags
  // (in the entry's order, by rowid) and the entry's blank-joined tags text
  // that the filters and the full-text index read. A change to a tag across
  // entries is one text of statements in one transaction (the bridge rolls
  // back one that fails half way), so no reader sees the three disagree.

  /** Every tag with the number of entries carrying it, ordered like listTags. */
  async listTagCounts(): Promise<TagCount[]> {
    const rows = await this.db.select<TagCount[]>(
      "SELECT t.tag AS tag, (SELECT COUNT(DISTINCT lt.library_uuid) FROM library_tags lt WHERE lt.tag = t.tag) AS count " +
        "FROM tags t ORDER BY t.tag",
    );
    return rows.map((r) => ({ tag: r.tag, count: Number(r.count) }));
  }

  /**
   * Renames a tag in every entry. When another tag already has the new text
   * (ignoring ASCII case) the tag merges into it, keeping that tag's own
   * letter case; an entry carrying both keeps one. Answers the tag's text now.
   */
  async renameTag(from: string, to: string): Promise<string> {
    // The tag the links end up on: an existing one of that text, else the new text.
    const target =
      "coalesce((SELECT tag FROM tags WHERE tag <> $1 AND lower(tag) = lower($2) ORDER BY tag = $2 DESC, tag LIMIT 1), $2)";
    await this.db.execute(
      [
        "BEGIN IMMEDIATE",
        "INSERT OR IGNORE INTO tags VALUES (" + target + ")",
        "UPDATE library_tags SET tag = " + target + " WHERE tag = $1",
        // An entry that carried both now has the merged tag twice: the later link goes.
        "DELETE FROM library_tags WHERE tag = " + target + " AND EXISTS (SELECT 1 FROM library_tags b " +
          "WHERE b.library_uuid = library_tags.library_uuid AND b.tag = library_tags.tag AND b.rowid < library_tags.rowid)",
        "UPDATE library SET tags = coalesce((SELECT group_concat(tag, ' ') FROM " +
          "(SELECT lt.tag AS tag FROM library_tags lt WHERE lt.library_uuid = library.uuid ORDER BY lt.rowid)), '') " +
          "WHERE uuid IN (SELECT library_uuid FROM library_tags WHERE tag = " + target + ")",
        "DELETE FROM tags WHERE tag = $1 AND NOT EXISTS (SELECT 1 FROM library_tags WHERE library_tags.tag = tags.tag)",
        "COMMIT",
      ].join(";\n") + ";",
      [from, to],
    );
    const [row] = await this.db.select<{ tag: string }[]>(
      "SELECT tag FROM tags WHERE tag = $2 OR (tag <> $1 AND lower(tag) = lower($2)) ORDER BY tag = $2 DESC, tag LIMIT 1",
      [from, to],
    );
    this.post("tags:changed");
    return row?.tag ?? to;
  }

  /** Removes a tag from every entry and from the library. */
  async deleteTag(tag: string): Promise<void> {
    await this.db.execute(
      [
        "BEGIN IMMEDIATE",
        "UPDATE library SET tags = coalesce((SELECT group_concat(tag, ' ') FROM " +
          "(SELECT lt.tag AS tag FROM library_tags lt WHERE lt.library_uuid = library.uuid AND lt.tag <> $1 ORDER BY lt.rowid)), '') " +
          "WHERE uuid IN (SELECT library_uuid FROM library_tags WHERE tag = $1)",
        "DELETE FROM library_tags WHERE tag = $1",
        "DELETE FROM tags WHERE tag = $1",
        "COMMIT",
      ].join(";\n") + ";",
      [tag],
    );
    this.post("tags:changed");
  }
}

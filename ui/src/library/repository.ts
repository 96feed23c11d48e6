// The UI's only way to the library rows. No cache: every call asks the
// database again. Statements go out one at a time without a transaction, so
// each operation is a sequence of single statements; user text (tags,
// descriptions, search text, UUIDs) only ever travels as a bound parameter.
import type { EventBus } from "../app/bus";
import { invoke } from "../shell/core";
import { exists, removeFile } from "../shell/fs";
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

/** An entry's facts as the inspector shows them; a null member is not known (yet). */
export interface RecordedFacts {
  name: string | null;
  size: number | null;
  width: number | null;
  height: number | null;
  frames: number | null;
  durationMs: number | null;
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
 * Moves an entry's library file to the trash under the entry's name, or
 * deletes it where there is no trash; one that is already gone counts as
 * removed, any other failure stands.
 */
async function trashFileIfPresent(dataDir: string, path: string, uuid: string, extension: string, name: string | null): Promise<void> {
  let trashed: boolean;
  try {
    trashed = await invoke("trash_entry_file", { appDirIncoming: dataDir, uuid, extension, name });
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

/**
 * Entries per transaction of a tag change across many: a few seconds of
 * full-text writes at most on a slow machine, far from the bridge's 30 s.
 */
export const TAG_BATCH = 2000;

/** A page size no query reaches: every match in one read. */
const ALL_ROWS = 2 ** 31 - 1;

/**
 * Makes the tags text of the entries the condition picks again from their
 * links, in link order; an entry whose text is already right is not written
 * (its full-text row stays as it is).
 */
function retagText(condition: string): string {
  const joined =
    "coalesce((SELECT group_concat(tag, ' ') FROM (SELECT lt.tag AS tag FROM library_tags lt " +
    "WHERE lt.library_uuid = library.uuid ORDER BY lt.rowid)), '')";
  return `UPDATE library SET tags = ${joined} WHERE ${condition} AND tags IS NOT ${joined}`;
}

// Well below SQLite's limit on bound parameters.
const KNOWN_BATCH = 500;

// A WebP is animated when its facts say it has more than one frame; one
// without facts yet (imported by an older release, not yet looked at) counts
// as a still image until they arrive.
const WEBP_ANIMATED = "EXISTS (SELECT 1 FROM entry_facts f WHERE f.uuid = library.uuid AND f.frames > 1)";

/**
 * The type filter as the conditions of its arms, one per extension, each
 * read on the (extension, created) index; compared exactly, so '' and "GIF"
 * match neither type. Empty without a filter.
 */
function typeArms(typeFilter: ListOptions["typeFilter"]): string[] {
  if (!typeFilter) return [];
  if (typeFilter === "animated") return ["extension = 'gif'", "extension = 'webp' AND " + WEBP_ANIMATED];
  return ["extension = 'jpg'", "extension = 'jpeg'", "extension = 'png'", "extension = 'webp' AND NOT " + WEBP_ANIMATED];
}

/** The type filter as one condition (a count reads it off the index in one go); null without one. */
function extensionIn(typeFilter: ListOptions["typeFilter"]): string | null {
  const arms = typeArms(typeFilter);
  return arms.length ? "(" + arms.map((a) => "(" + a + ")").join(" OR ") + ")" : null;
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

/**
 * The statement of a listing's page after the key, newest first: $1 is the
 * limit, $2 and $3 the key, the patterns follow.
 */
function listingStatement(query: Listing, key: { created: string | null; rowid: number } | null, limit: number): { sql: string; values: unknown[] } {
  const { conditions, values } = listConditions(query, 4);
  if (key) {
    conditions.push(
      key.created === null
        ? "created IS NULL AND rowid < CAST($3 AS INTEGER)"
        : "(created < $2 OR (created = $2 AND rowid < CAST($3 AS INTEGER)))",
    );
  }
  const select = "SELECT uuid, extension, created, rowid AS rid FROM library ";
  const arms = typeArms(query.typeFilter);
  let sql: string;
  if (arms.length <= 1) {
    sql = select + where(arms.length ? [...conditions, arms[0]] : conditions) + NEWEST_FIRST + " LIMIT $1";
  } else {
    // A compound with one ORDER BY merges the arms as each reads its index
    // in order, and stops once the limit is reached.
    sql =
      arms.map((arm) => select + where([...conditions, arm]).trimEnd()).join(" UNION ALL ") +
      " " +
      NEWEST_FIRST +
      " LIMIT $1";
  }
  return { sql, values: [limit, key?.created ?? null, key?.rowid ?? null, ...values] };
}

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

/** What the host reads of an entry's file; see entry_facts and the import's answer. */
export interface EntryFacts {
  /** The file's name as the person saw it at import; unknown for older entries. */
  name?: string | null;
  size: number;
  width: number | null;
  height: number | null;
  frames: number | null;
  durationMs: number | null;
  sha256: string;
  /** The difference hash as the decimal text of a signed 64-bit number. */
  dhash: string | null;
}

/** The entry that already holds an import's content. */
export interface DuplicateEntry {
  uuid: string;
  extension: string;
  name: string | null;
}

/** An entry met by a background walk, with the rowid the walk goes on after. */
export interface WalkedEntry {
  uuid: string;
  extension: string;
  rid: number;
}

/** An entry and the two 32-bit halves of its difference hash, exact as JavaScript numbers. */
export interface HashedEntry {
  uuid: string;
  extension: string;
  hi: number;
  lo: number;
}

// $1 is the uuid, $2 the extension (the row's, not a fact), $3..$10 the facts. Written
// only while the row exists, so a fact never outlives its entry; the columns
// of other writers (the thumbnail's generation) are left as they are.
const FACTS_COLUMNS = "size = excluded.size, width = excluded.width, height = excluded.height, frames = excluded.frames, " +
  "duration_ms = excluded.duration_ms, sha256 = excluded.sha256, dhash = excluded.dhash";
const FACTS_UPSERT_WITH_NAME =
  "INSERT INTO entry_facts (uuid, name, size, width, height, frames, duration_ms, sha256, dhash) " +
  "SELECT $1, $3, $4, $5, $6, $7, $8, $9, CAST($10 AS INTEGER) WHERE EXISTS (SELECT 1 FROM library WHERE uuid = $1) " +
  "ON CONFLICT(uuid) DO UPDATE SET name = excluded.name, " + FACTS_COLUMNS + "; ";
const FACTS_UPSERT =
  "INSERT INTO entry_facts (uuid, size, width, height, frames, duration_ms, sha256, dhash) " +
  "SELECT $1, $4, $5, $6, $7, $8, $9, CAST($10 AS INTEGER) WHERE EXISTS (SELECT 1 FROM library WHERE uuid = $1) " +
  "ON CONFLICT(uuid) DO UPDATE SET " + FACTS_COLUMNS + ";";

function factValues(uuid: string, extension: string, f: EntryFacts): unknown[] {
  return [uuid, extension, f.name ?? null, f.size, f.width, f.height, f.frames, f.durationMs, f.sha256, f.dhash];
}

/** Tags as a set of texts, in first-seen order. */
function unionOf(lists: string[][]): string[] {
  return [...new Set(lists.flat())];
}

/**
 * An entry as a delete takes it out, for an undo to put back exactly: its
 * row, its tag links in their order and its facts (the difference hash as
 * decimal text, which JavaScript numbers would round).
 */
export interface TakenEntry {
  uuid: string;
  extension: string;
  /** Its name (the facts'), which the trash shows; null when it has none. */
  name: string | null;
  row: { description: string; tags: string; created: string | null; updated: string | null; provenance: string | null };
  tags: string[];
  facts: Record<string, string | number | null> | null;
}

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

  // A tag write across many entries: it waits for every entry's writes under
  // way, and every entry's write started after it waits for it, so a
  // replacement of one entry's tags never interleaves with it.
  private bulkTagWrite: Promise<void> = Promise.resolve();

  private serialized(uuid: string, work: () => Promise<void>): Promise<void> {
    const previous = Promise.all([this.tagWrites.get(uuid), this.bulkTagWrite]);
    const run = previous.catch(() => {}).then(work);
    // The tail never rejects: the caller of `run` hears of the failure.
    const tail = run.catch(() => {});
    this.tagWrites.set(uuid, tail);
    void tail.then(() => {
      if (this.tagWrites.get(uuid) === tail) this.tagWrites.delete(uuid);
    });
    return run;
  }

  private serializedBulk(work: () => Promise<void>): Promise<void> {
    const previous = Promise.all([...this.tagWrites.values(), this.bulkTagWrite]);
    const run = previous.catch(() => {}).then(work);
    this.bulkTagWrite = run.catch(() => {});
    return run;
  }

  private post(type: "gif:removed" | "tags:changed"): void {
    this.bus.post({ type });
  }

  /**
   * Adds the row, and its facts when known, in one transaction. With
   * `refuseDuplicate`, content an entry already has (the same SHA-256) is
   * not added: answers that entry instead (the row is then not written).
   */
  async addEntry(
    entry: ImportAnswer,
    facts?: EntryFacts | null,
    { refuseDuplicate = false }: { refuseDuplicate?: boolean } = {},
  ): Promise<DuplicateEntry | null> {
    if (!facts) {
      await this.db.execute("INSERT INTO library (uuid, extension) VALUES ($1, $2);", [entry.uuid, entry.extension]);
      return null;
    }
    await this.db.execute(
      "BEGIN; " +
        "INSERT INTO library (uuid, extension) SELECT $1, $2 WHERE CAST($11 AS INTEGER) = 0 OR NOT EXISTS " +
        "(SELECT 1 FROM entry_facts f INNER JOIN library l ON l.uuid = f.uuid WHERE f.sha256 = $9); " +
        FACTS_UPSERT_WITH_NAME +
        "COMMIT;",
      [...factValues(entry.uuid, entry.extension, facts), refuseDuplicate ? 1 : 0],
    );
    if (!refuseDuplicate || (await this.getEntry(entry.uuid))) return null;
    const found = await this.db.select<DuplicateEntry[]>(
      "SELECT l.uuid, l.extension, f.name FROM entry_facts f INNER JOIN library l ON l.uuid = f.uuid WHERE f.sha256 = $1 LIMIT 1",
      [facts.sha256],
    );
    // The entry that held it was deleted in the moment between: then the
    // content is not in the library after all, and this import is.
    return found[0] ?? this.addEntry(entry, facts);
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
    // The name goes with the row (its facts are deleted with it), and the trash shows it.
    const name = trash && entry ? await this.getEntryName(uuid) : null;
    await this.removeTagsForEntry(uuid);
    await this.db.execute("DELETE FROM library WHERE uuid = $1", [uuid]);
    if (!entry) throw new Error(`no library entry ${uuid}`);
    await removeFileIfPresent(thumbnailPath(this.dataDir, uuid));
    const file = libraryFilePath(this.dataDir, uuid, entry.extension);
    await (trash ? trashFileIfPresent(this.dataDir, file, uuid, entry.extension, name) : removeFileIfPresent(file));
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
   * them, as one scan of several extensions would need a sort; a WebP arm
   * looks up each candidate's facts by key.
   */
  private pageListing(query: Listing, key: { created: string | null; rowid: number } | null, limit: number): Promise<KeyedRow[]> {
    const { sql, values } = listingStatement(query, key, limit);
    return this.db.select<KeyedRow[]>(sql, values, "background");
  }

  /**
   * Every match of a query, in the grid's order, answered as one text of
   * "uuid extension" pairs: a hundred thousand rows as objects cost the
   * bridge and the page seconds, one text a fraction of that. The aggregate
   * reads its ordered subquery in order.
   */
  private async packedMatches(sql: string, values: unknown[]): Promise<GridEntry[]> {
    const [row] = await this.db.select<{ t: string | null }[]>(
      "SELECT group_concat(uuid || ' ' || coalesce(extension, ''), ' ') AS t FROM (" + sql + ")",
      values,
      "background",
    );
    const words = row?.t ? row.t.split(" ") : [];
    const out: GridEntry[] = [];
    for (let i = 0; i + 1 < words.length; i += 2) out.push({ uuid: words[i], extension: words[i + 1] });
    return out;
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

  // ---- names and facts of entries ----
  // entry_facts has a row once the facts are known (at import, or by the
  // backfill for older entries); a missing row or column is "not known yet".
  // Of its columns only the name is written here, never the others.

  /** What is known of the entry's file; null when nothing is recorded yet. */
  async getEntryFacts(uuid: string): Promise<RecordedFacts | null> {
    const rows = await this.db.select<RecordedFacts[]>(
      "SELECT name, size, width, height, frames, duration_ms AS durationMs FROM entry_facts WHERE uuid = $1",
      [uuid],
    );
    return rows[0] ?? null;
  }

  /** What the person calls the entry; null when no name is known. */
  async getEntryName(uuid: string): Promise<string | null> {
    const rows = await this.db.select<{ name: string | null }[]>("SELECT name FROM entry_facts WHERE uuid = $1", [uuid]);
    return rows[0]?.name || null;
  }

  /**
   * Gives the entry a new name: what people see, never the library file's
   * own (UUID) name. Surrounding spaces are dropped; an empty name is refused.
   */
  async renameEntry(uuid: string, name: string): Promise<string> {
    const trimmed = name.trim();
    if (trimmed === "") throw new Error("An entry's name cannot be empty.");
    await this.db.execute(
      "INSERT INTO entry_facts (uuid, name) SELECT uuid, $2 FROM library WHERE uuid = $1 " +
        "ON CONFLICT(uuid) DO UPDATE SET name = excluded.name",
      [uuid, trimmed],
    );
    return trimmed;
  }

  // ---- Thumbnails: which thumbnailer made each one ----

  /** Records which thumbnailer made (or last tried) the entry's thumbnail; touches no other fact. */
  async recordThumbnailGeneration(uuid: string, generation: number): Promise<void> {
    await this.db.execute(
      "INSERT INTO entry_facts (uuid, thumbnail_generation) VALUES ($1, $2) " +
        "ON CONFLICT(uuid) DO UPDATE SET thumbnail_generation = excluded.thumbnail_generation",
      [uuid, generation],
    );
  }

  /**
   * Entries whose thumbnail was made before thumbnailers were recorded, by
   * rowid after `afterRowid`: a walk that goes on from where it stopped and
   * never meets a row twice. Read on the background lane.
   */
  entriesWithUnrecordedThumbnails(afterRowid: number, limit: number): Promise<WalkedEntry[]> {
    return this.walkEntries("f.thumbnail_generation IS NULL", afterRowid, limit);
  }

  // ---- facts and duplicates ----

  /**
   * Entries whose facts were never read (made before the import recorded
   * them, or adopted by recovery), by rowid after `afterRowid`; the backfill
   * pages through them so an entry whose file cannot be read is passed over.
   */
  entriesLackingFacts(afterRowid: number, limit: number): Promise<WalkedEntry[]> {
    return this.walkEntries("f.sha256 IS NULL", afterRowid, limit);
  }

  // The background walks by rowid over entries whose facts lack something:
  // each goes on from where it stopped and never meets a row twice.
  private async walkEntries(lacking: string, afterRowid: number, limit: number): Promise<WalkedEntry[]> {
    const rows = await this.db.select<{ uuid: string; extension: string | null; rid: number }[]>(
      "SELECT l.uuid, l.extension, l.rowid AS rid FROM library l LEFT JOIN entry_facts f ON f.uuid = l.uuid " +
        `WHERE l.rowid > CAST($1 AS INTEGER) AND ${lacking} ORDER BY l.rowid LIMIT $2`,
      [afterRowid, limit],
      "background",
    );
    return rows.map((r) => ({ uuid: r.uuid, extension: r.extension ?? "", rid: Number(r.rid) }));
  }

  /** Records facts read after the import; the name is left as it is. */
  async saveFacts(uuid: string, facts: EntryFacts): Promise<void> {
    await this.db.execute(FACTS_UPSERT, factValues(uuid, "", facts));
  }

  /**
   * Every entry with a difference hash, the hash split into two unsigned
   * 32-bit halves. A hash of 0 (no brightness step anywhere: a blank image)
   * is left out, as all blank images would look alike.
   */
  hashedEntries(): Promise<HashedEntry[]> {
    return this.db.select<HashedEntry[]>(
      "SELECT l.uuid, l.extension, (f.dhash >> 32) & 4294967295 AS hi, f.dhash & 4294967295 AS lo " +
        "FROM entry_facts f INNER JOIN library l ON l.uuid = f.uuid WHERE f.dhash IS NOT NULL AND f.dhash != 0",
      [],
      "background",
    );
  }

  /**
   * Keeps one entry of a group and deletes the others as a delete from the
   * card's menu does (their library files to the trash), after their tags
   * (as a set) and descriptions (each distinct one appended) are merged into
   * the kept entry. The database work is one transaction.
   */
  async keepOne(keep: string, others: string[]): Promise<void> {
    const gone = others.filter((u) => u !== keep);
    const entries = await Promise.all([keep, ...gone].map((u) => this.getEntry(u)));
    const [kept, ...rest] = entries;
    if (!kept) throw new Error(`no library entry ${keep}`);
    const present = rest.filter((e): e is EntryRow => e !== undefined);
    // Read before the rows go: their facts, names included, go with them.
    const names = await Promise.all(present.map((e) => this.getEntryName(e.uuid)));
    const tags = unionOf(await Promise.all([keep, ...present.map((e) => e.uuid)].map((u) => this.getTagsForEntry(u))));
    const descriptions: string[] = [];
    for (const d of [kept.description, ...present.map((e) => e.description)]) {
      const text = (d ?? "").trim();
      if (text && !descriptions.includes(text)) descriptions.push(text);
    }
    // $1 the kept entry, $2 its description, $3 its tags as text; then the others; then the tags.
    const goneMarks = present.map((_, i) => "$" + (4 + i)).join(", ") || "NULL";
    const tagBase = 4 + present.length;
    const statements = [
      "BEGIN;",
      `DELETE FROM library_tags WHERE library_uuid IN ($1, ${goneMarks});`,
      ...tags.flatMap((_, i) => [
        `INSERT OR IGNORE INTO tags VALUES ($${tagBase + i});`,
        `INSERT INTO library_tags VALUES ($1, $${tagBase + i});`,
      ]),
      "UPDATE library SET description = $2, tags = $3 WHERE uuid = $1;",
      `DELETE FROM library WHERE uuid IN (${goneMarks});`,
      "DELETE FROM tags WHERE NOT EXISTS (SELECT 1 FROM library_tags WHERE library_tags.tag = tags.tag);",
      "COMMIT;",
    ];
    await this.serialized(keep, () =>
      this.db
        .execute(statements.join(" "), [keep, descriptions.join("\n\n"), tags.join(" "), ...present.map((e) => e.uuid), ...tags])
        .then(() => undefined),
    );
    for (const [i, e] of present.entries()) {
      await removeFileIfPresent(thumbnailPath(this.dataDir, e.uuid));
      await trashFileIfPresent(this.dataDir, libraryFilePath(this.dataDir, e.uuid, e.extension), e.uuid, e.extension, names[i]);
    }
    this.post("gif:removed");
    this.post("tags:changed");
  }

  // ---- tags of many entries at once (the selection) ----
  // The entries and the tags travel as JSON arrays read by json_each, so a
  // batch of entries is one statement, not one per entry, and no limit on
  // bound parameters applies. The entries' tags text is made again from
  // their links (in link order), as renameTag does. Each batch of entries is
  // one transaction: every entry's full-text row is written again, which for
  // a whole library would outlast the bridge's limit per request, so a large
  // selection goes in batches, each leaving every entry whole.

  /**
   * Adds the tags to every entry that lacks them (after its own, in the
   * given order), in one transaction per batch of entries; posts
   * "tags:changed" once. Entries without a row are passed over.
   */
  addTagsToEntries(uuids: string[], tags: string[]): Promise<void> {
    const list = [...new Set(tags)];
    if (uuids.length === 0 || list.length === 0) return Promise.resolve();
    // $1 the entries, $2 the tags; then each tag on its own, in order, so each entry's links keep the order given.
    const statements = [
      "BEGIN IMMEDIATE",
      ...list.flatMap((_, i) => [
        `INSERT OR IGNORE INTO tags VALUES ($${3 + i})`,
        `INSERT INTO library_tags (library_uuid, tag) SELECT l.uuid, $${3 + i} FROM library l ` +
          `WHERE l.uuid IN (SELECT value FROM json_each($1)) AND NOT EXISTS ` +
          `(SELECT 1 FROM library_tags lt WHERE lt.library_uuid = l.uuid AND lt.tag = $${3 + i})`,
      ]),
      retagText("uuid IN (SELECT value FROM json_each($1))"),
      // A tag none of the entries took (none of them exists) is not left behind.
      "DELETE FROM tags WHERE tag IN (SELECT value FROM json_each($2)) AND NOT EXISTS (SELECT 1 FROM library_tags WHERE library_tags.tag = tags.tag)",
      "COMMIT",
    ];
    return this.inBatches(uuids, (entries) => this.db.execute(statements.join(";\n") + ";", [entries, JSON.stringify(list), ...list]));
  }

  /** Takes the tags off every entry that carries them, in one transaction per batch of entries; posts "tags:changed" once. */
  removeTagsFromEntries(uuids: string[], tags: string[]): Promise<void> {
    if (uuids.length === 0 || tags.length === 0) return Promise.resolve();
    const statements = [
      "BEGIN IMMEDIATE",
      "DELETE FROM library_tags WHERE library_uuid IN (SELECT value FROM json_each($1)) AND tag IN (SELECT value FROM json_each($2))",
      retagText("uuid IN (SELECT value FROM json_each($1))"),
      "DELETE FROM tags WHERE tag IN (SELECT value FROM json_each($2)) AND NOT EXISTS (SELECT 1 FROM library_tags WHERE library_tags.tag = tags.tag)",
      "COMMIT",
    ];
    const list = JSON.stringify([...new Set(tags)]);
    return this.inBatches(uuids, (entries) => this.db.execute(statements.join(";\n") + ";", [entries, list]));
  }

  /** Runs the write for each batch of the entries (a JSON array), one after another; "tags:changed" once, also after a failure half way. */
  private inBatches(uuids: string[], write: (entries: string) => Promise<unknown>): Promise<void> {
    const all = [...new Set(uuids)];
    return this.serializedBulk(async () => {
      let wrote = false;
      try {
        for (let i = 0; i < all.length; i += TAG_BATCH) {
          await write(JSON.stringify(all.slice(i, i + TAG_BATCH)));
          wrote = true;
        }
      } finally {
        if (wrote) this.post("tags:changed");
      }
    });
  }

  /** Every tag any of the entries carries, ordered like listTags. */
  async tagsOfEntries(uuids: string[]): Promise<string[]> {
    if (uuids.length === 0) return [];
    const rows = await this.db.select<{ tag: string }[]>(
      "SELECT DISTINCT tag FROM library_tags WHERE library_uuid IN (SELECT value FROM json_each($1)) ORDER BY tag",
      [JSON.stringify(uuids)],
    );
    return rows.map((r) => r.tag);
  }

  /**
   * Every entry the query matches, in the grid's order, with what a card
   * needs: one read on the background lane (a search by the same rules as
   * its pages).
   */
  async matchingEntries(query: EntryQuery): Promise<GridEntry[]> {
    const listed = (listing: Listing) => {
      const { sql, values } = listingStatement(listing, null, ALL_ROWS);
      return this.packedMatches(sql, values);
    };
    if (query.kind !== "search") return listed(query);
    return this.searching(query.text, (plan) =>
      plan.kind === "match"
        ? this.packedMatches("SELECT l.uuid AS uuid, l.extension AS extension FROM " + SEARCH_JOIN + " ORDER BY s.r, s.rid", [plan.text])
        : listed({ kind: "substring", words: plan.words, typeFilter: null }),
    );
  }

  // ---- deleted entries kept aside (library/kept-aside.ts) ----
  // Every statement here takes the entries as one JSON text ($1), so a
  // delete of the whole library is still one short statement list.

  /** The entries as they are now, in the order given; those without a row are left out. */
  async takeOutEntries(uuids: string[]): Promise<TakenEntry[]> {
    const list = JSON.stringify(uuids);
    const inList = "IN (SELECT value FROM json_each($1))";
    const [rows, links, facts] = await Promise.all([
      this.db.select<(TakenEntry["row"] & { uuid: string; extension: string | null })[]>(
        "SELECT uuid, description, tags, created, updated, extension, provenance FROM library WHERE uuid " + inList,
        [list],
      ),
      this.db.select<{ uuid: string; tag: string }[]>(
        "SELECT library_uuid AS uuid, tag FROM library_tags WHERE library_uuid " + inList + " ORDER BY rowid",
        [list],
      ),
      this.db.select<({ uuid: string; name: string | null } & Record<string, string | number | null>)[]>(
        "SELECT uuid, name, size, width, height, frames, duration_ms, sha256, CAST(dhash AS TEXT) AS dhash, " +
          "thumbnail_generation FROM entry_facts WHERE uuid " + inList,
        [list],
      ),
    ]);
    const byUuid = new Map(rows.map((r) => [r.uuid, r]));
    const factsOf = new Map(facts.map((f) => [f.uuid, f]));
    const out: TakenEntry[] = [];
    for (const uuid of new Set(uuids)) {
      const r = byUuid.get(uuid);
      if (!r) continue;
      const f = factsOf.get(uuid) ?? null;
      out.push({
        uuid,
        extension: r.extension ?? "",
        name: f?.name ?? null,
        row: { description: r.description, tags: r.tags, created: r.created, updated: r.updated, provenance: r.provenance },
        tags: links.filter((l) => l.uuid === uuid).map((l) => l.tag),
        facts: f,
      });
    }
    return out;
  }

  /** Deletes the entries' rows, links and facts, and the tags left without entries, in one transaction; leaves their files. */
  async deleteEntries(uuids: string[]): Promise<void> {
    const inList = "IN (SELECT value FROM json_each($1))";
    await this.db.execute(
      [
        "BEGIN IMMEDIATE",
        "DELETE FROM library_tags WHERE library_uuid " + inList,
        "DELETE FROM library WHERE uuid " + inList,
        "DELETE FROM tags WHERE NOT EXISTS (SELECT 1 FROM library_tags WHERE library_tags.tag = tags.tag)",
        "COMMIT",
      ].join(";\n") + ";",
      [JSON.stringify(uuids)],
    );
    this.post("gif:removed");
    this.post("tags:changed");
  }

  /**
   * Writes back the rows, links and facts of the taken entries that have no
   * row now, in one transaction (an entry with a row keeps it as it is), and
   * announces them.
   */
  async putBackEntries(taken: TakenEntry[]): Promise<void> {
    const v = (path: string) => "json_extract(p.value, '$." + path + "')";
    await this.db.execute(
      [
        "BEGIN IMMEDIATE",
        "CREATE TEMP TABLE putting_back (uuid TEXT PRIMARY KEY, value TEXT NOT NULL)",
        "INSERT INTO temp.putting_back SELECT json_extract(j.value, '$.uuid'), j.value FROM json_each($1) j " +
          "WHERE NOT EXISTS (SELECT 1 FROM library l WHERE l.uuid = json_extract(j.value, '$.uuid')) ORDER BY j.key",
        "INSERT INTO library (uuid, description, tags, created, updated, extension, provenance) SELECT p.uuid, " +
          [v("row.description"), v("row.tags"), v("row.created"), v("row.updated"), v("extension"), v("row.provenance")].join(", ") +
          " FROM temp.putting_back p ORDER BY p.rowid",
        "INSERT OR IGNORE INTO tags SELECT t.value FROM temp.putting_back p, json_each(p.value, '$.tags') t",
        "INSERT INTO library_tags SELECT p.uuid, t.value FROM temp.putting_back p, json_each(p.value, '$.tags') t " +
          "ORDER BY p.rowid, t.key",
        "INSERT OR REPLACE INTO entry_facts (uuid, name, size, width, height, frames, duration_ms, sha256, dhash, thumbnail_generation) " +
          "SELECT p.uuid, " +
          ["name", "size", "width", "height", "frames", "duration_ms", "sha256"].map((c) => v("facts." + c)).join(", ") +
          ", CAST(" + v("facts.dhash") + " AS INTEGER), " + v("facts.thumbnail_generation") +
          " FROM temp.putting_back p WHERE json_type(p.value, '$.facts') = 'object'",
        "DROP TABLE temp.putting_back",
        "COMMIT",
      ].join(";\n") + ";",
      [JSON.stringify(taken)],
    );
    this.bus.post({ type: "gif:added" });
    this.post("tags:changed");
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

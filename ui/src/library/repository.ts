// The UI's only way to the library rows. No cache: every call asks the
// database again. Statements go out one at a time without a transaction, so
// each operation is a sequence of single statements; user text (tags,
// descriptions, search text, UUIDs) only ever travels as a bound parameter.
import type { EventBus } from "../app/bus";
import { exists, moveToTrash, removeFile } from "../shell/fs";
import { libraryFilePath, thumbnailPath } from "./layout";
import type Database from "../shell/sql";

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

/** Where the next page of a query starts. Opaque to callers: hand back what a page answered. */
export type PageCursor = { created: string | null; rowid: number } | { position: number };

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

const LIST_HEAD = "SELECT uuid, COUNT(*) OVER() as total FROM library ";
const LIST_TAIL = " ORDER BY created DESC LIMIT $1 OFFSET $2";

/** The extension condition of a type filter; "" without one. Extensions compare exactly, so '' and "GIF" match neither type. */
export function typeClause(joiner: "WHERE" | "AND", typeFilter: ListOptions["typeFilter"]): string {
  if (!typeFilter) return "";
  const extensions = typeFilter === "animated" ? "'gif'" : "'jpg', 'jpeg', 'png'";
  return joiner + " extension IN (" + extensions + ") ";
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

// Well below SQLite's limit on bound parameters.
const KNOWN_BATCH = 500;

interface PageRow {
  uuid: string;
  total: number;
}

function toPage(rows: PageRow[]): EntryPage {
  return { entries: rows.map((r) => r.uuid), total: rows.length ? Number(rows[0].total) : 0 };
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

  async listEntries({ limit, offset, typeFilter }: ListOptions): Promise<EntryPage> {
    const query = LIST_HEAD + typeClause("WHERE", typeFilter) + LIST_TAIL;
    return toPage(await this.db.select<PageRow[]>(query, [limit, offset]));
  }

  async listEntriesTagQuery({ limit, offset, typeFilter, include = [], exclude = [] }: TagQueryOptions): Promise<EntryPage> {
    // $1 and $2 stay limit and offset as in listEntries; the patterns follow.
    const values: unknown[] = [limit, offset];
    const conditions: string[] = [];
    for (const tag of include) {
      values.push("%" + tag + "%");
      conditions.push("tags LIKE $" + values.length);
    }
    for (const tag of exclude) {
      values.push("%" + tag + "%");
      conditions.push("tags NOT LIKE $" + values.length);
    }
    const where = conditions.length ? "WHERE " + conditions.join(" AND ") + " " : "";
    const query = LIST_HEAD + where + typeClause(conditions.length ? "AND" : "WHERE", typeFilter) + LIST_TAIL;
    return toPage(await this.db.select<PageRow[]>(query, values));
  }

  listEntriesNoTags(options: ListOptions): Promise<EntryPage> {
    return this.listEntriesWithEmpty("tags", options);
  }

  listEntriesNoDescription(options: ListOptions): Promise<EntryPage> {
    return this.listEntriesWithEmpty("description", options);
  }

  private async listEntriesWithEmpty(column: "tags" | "description", { limit, offset, typeFilter }: ListOptions): Promise<EntryPage> {
    const query =
      "SELECT uuid, COUNT(*) OVER() as total FROM library WHERE " + column + ' = "" ' + typeClause("AND", typeFilter) + LIST_TAIL;
    return toPage(await this.db.select<PageRow[]>(query, [limit, offset]));
  }

  /**
   * Full-text search; the text is an FTS5 query, so a malformed one rejects
   * with SQLite's error. Only its first SEARCH_TEXT_LIMIT characters are used,
   * whoever calls. It runs on the database's background lane: trigram matching
   * over long texts can take seconds even for a capped text, and meanwhile
   * every other statement (paging, tag writes, imports) goes on.
   */
  async searchLibrary(query: string, limit: number, offset: number): Promise<EntryPage> {
    const rows = await this.db.select<PageRow[]>(
      "SELECT l.uuid, COUNT(*) OVER() as total FROM library l INNER JOIN library_fts s ON s.uuid = l.uuid WHERE library_fts MATCH $1 ORDER BY rank LIMIT $2 OFFSET $3",
      [capSearchText(query), limit, offset],
      "background",
    );
    return toPage(rows);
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
   * `after` (null: the first page). Entries added or removed between two
   * pages neither repeat nor hide one already listed.
   */
  async pageEntries(query: EntryQuery, after: PageCursor | null, limit: number): Promise<KeyedPage> {
    // Placeholder by position; the keyed statements replace it.
    const position = after && "position" in after ? after.position : 0;
    const page = await this.pageByPosition(query, limit, position);
    const rows = await Promise.all(page.entries.map(async (uuid) => ({ uuid, extension: (await this.getEntry(uuid))?.extension ?? "" })));
    return { entries: rows, next: rows.length < limit ? null : { position: position + rows.length } };
  }

  /** How many entries the query matches in all. */
  async countEntries(query: EntryQuery): Promise<number> {
    return (await this.pageByPosition(query, 1, 0)).total;
  }

  private pageByPosition(query: EntryQuery, limit: number, offset: number): Promise<EntryPage> {
    switch (query.kind) {
      case "search":
        return this.searchLibrary(query.text, limit, offset);
      case "tags":
        return this.listEntriesTagQuery({ limit, offset, typeFilter: query.typeFilter, include: query.include, exclude: query.exclude });
      case "noTags":
        return this.listEntriesNoTags({ limit, offset, typeFilter: query.typeFilter });
      case "noDescription":
        return this.listEntriesNoDescription({ limit, offset, typeFilter: query.typeFilter });
      default:
        return this.listEntries({ limit, offset, typeFilter: query.typeFilter });
    }
  }

  async getLibraryTotal(): Promise<number> {
    const rows = await this.db.select<{ total: number }[]>("SELECT COUNT(*) as total FROM library");
    return rows.length ? Number(rows[0].total) : 0;
  }
}

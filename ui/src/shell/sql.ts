// Client of the database bridge ("plugin:sql|*"). Statements use numbered
// parameters ($1, $2, ...); values travel as JSON, and everything but null and
// strings is bound as its JSON text (SQLite converts it where a number is due).
import type { SqlLane } from "./commands";
import { invoke } from "./core";

export interface QueryResult {
  /** Rows changed by the statement itself (not by its triggers). */
  rowsAffected: number;
  /** Row id of the last insert on the connection. */
  lastInsertId: number;
}

export default class Database {
  /** The connection text ("sqlite:" + path) this handle names. */
  path: string;

  constructor(path: string) {
    this.path = path;
  }

  /**
   * Opens the database, applying the migrations registered for exactly this
   * connection text, if any are still pending.
   */
  static async load(path: string): Promise<Database> {
    const opened = await invoke("plugin:sql|load", { db: path });
    return new Database(opened);
  }

  /** A handle for a connection text that is already loaded (nothing is sent). */
  static get(path: string): Database {
    return new Database(path);
  }

  async execute(query: string, bindValues?: unknown[]): Promise<QueryResult> {
    const [rowsAffected, lastInsertId] = await invoke("plugin:sql|execute", {
      db: this.path,
      query,
      values: bindValues ?? [],
    });
    return { rowsAffected, lastInsertId };
  }

  /**
   * One object per row, keyed by column name (the alias where given). On the
   * "background" lane the statement must only read, and it may not yet see a
   * write whose answer has not come back.
   */
  async select<T>(query: string, bindValues?: unknown[], lane: SqlLane = "main"): Promise<T> {
    const args = { db: this.path, query, values: bindValues ?? [] };
    // The rows' shape is the statement's; the caller names it.
    return (await invoke("plugin:sql|select", lane === "main" ? args : { ...args, lane })) as T;
  }

  /** Closes the named database, or every open one when none is named. */
  async close(db?: string): Promise<boolean> {
    return invoke("plugin:sql|close", db === undefined ? {} : { db });
  }
}

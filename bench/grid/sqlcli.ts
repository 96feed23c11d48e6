// A library's database from the benchmark's own process, through
// kivara-sql-cli (the real database bridge with kivara's migrations), so rows
// written here fire the same triggers as the app's and a read sees what the
// app sees. Meant for when the app is not running, or for short reads beside it
// (the database is in WAL mode, so a reader does not hold the app up).
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { existsSync } from "node:fs";
import { createInterface } from "node:readline";
import { join } from "node:path";
import { buildDir } from "../../tests/harness/app";

export class SqlCli {
  private pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();
  private nextId = 1;
  private stderr = "";
  private closed: Promise<void>;

  private constructor(
    private child: ChildProcessWithoutNullStreams,
    readonly conn: string,
  ) {
    child.stderr.on("data", (d: Buffer) => (this.stderr += d.toString()));
    createInterface({ input: child.stdout }).on("line", (line) => {
      const msg = JSON.parse(line) as { id: number; ok: boolean; value?: unknown; error?: unknown };
      const p = this.pending.get(msg.id);
      if (!p) return;
      this.pending.delete(msg.id);
      if (msg.ok) p.resolve(msg.value);
      else p.reject(new Error(String(msg.error)));
    });
    this.closed = new Promise((resolve) =>
      child.on("close", (code, signal) => {
        for (const p of this.pending.values()) p.reject(new Error(`kivara-sql-cli ended (${signal ?? code}): ${this.stderr}`));
        this.pending.clear();
        resolve();
      }),
    );
  }

  /** Opens `<dataDir>kivara.db` (created with the migrations if missing). */
  static async open(dataDir: string): Promise<SqlCli> {
    const exe = process.env.KIVARA_SQL_CLI ?? join(buildDir, "kivara-sql-cli");
    if (!existsSync(exe)) throw new Error(`${exe} is missing: build the kivara-sql-cli target`);
    const child = spawn(exe, [], { stdio: ["pipe", "pipe", "pipe"] });
    const cli = new SqlCli(child, "sqlite:" + dataDir + "kivara.db");
    await cli.send("register", { db: cli.conn });
    await cli.send("load", { db: cli.conn });
    return cli;
  }

  send(op: string, args: Record<string, unknown>): Promise<unknown> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.child.stdin.write(JSON.stringify({ id, op, args }) + "\n");
    });
  }

  select<T = Record<string, unknown>[]>(query: string, values: unknown[] = []): Promise<T> {
    return this.send("select", { db: this.conn, query, values }) as Promise<T>;
  }

  execute(query: string, values: unknown[] = []): Promise<unknown> {
    return this.send("execute", { db: this.conn, query, values });
  }

  async count(query: string, values: unknown[] = []): Promise<number> {
    const rows = await this.select<{ n: number }[]>(query, values);
    return Number(rows[0]?.n ?? 0);
  }

  async close(): Promise<void> {
    await this.send("close", { db: this.conn }).catch(() => {});
    this.child.stdin.end();
    await this.closed;
  }
}

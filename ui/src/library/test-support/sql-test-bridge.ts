// For tests: the real database bridge (kivara-sql-cli) as a child process, so
// UI code runs its statements against SQLite with kivara's migrations.
//
//   const bridge = await startTestBridge();
//   setTransport({ label: "main", invoke: bridge.invoke, onEvent() {} });
//   await bridge.register(conn);   // what the host's setup_database does
//   const db = await Database.load(conn);
//   ...
//   await bridge.stop();
//
// As in the application, only the first register() of a process puts the
// migrations in place; start another bridge for another fresh database.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";

export interface TestBridge {
  /** Transport-compatible: answers "plugin:sql|*" commands, rejects the rest. */
  invoke(cmd: string, argsJson: string): Promise<string>;
  /** Registers kivara's migrations under the connection text. */
  register(conn: string): Promise<void>;
  /** Ends the process after its pending answers. */
  stop(): Promise<void>;
}

/**
 * Where the tool is: $KIVARA_SQL_CLI, or the build folder beside ui/, found
 * from this file's own path: under jsdom a `new URL(..., import.meta.url)` turns
 * into an http address.
 */
export function testBridgePath(): string {
  return process.env.KIVARA_SQL_CLI ?? resolve(dirname(fileURLToPath(import.meta.url)), "../../../../build/kivara-sql-cli");
}

/**
 * `previousRelease`: the bridge registers the migrations alone, without the
 * statements kept beside them, as the previous release did; it stands in for
 * that release in tests of a library both open.
 */
export async function startTestBridge({ previousRelease = false }: { previousRelease?: boolean } = {}): Promise<TestBridge> {
  const exe = testBridgePath();
  if (!existsSync(exe)) {
    throw new Error(`kivara-sql-cli not found at ${exe}: build it (cmake --build build --target kivara-sql-cli) or set KIVARA_SQL_CLI`);
  }
  const child: ChildProcessWithoutNullStreams = spawn(exe, previousRelease ? ["--migrations-only"] : [], {
    stdio: ["pipe", "pipe", "pipe"],
  });
  const pending = new Map<number, { resolve: (json: string) => void; reject: (e: unknown) => void }>();
  let nextId = 1;
  let exited: Error | null = null;
  let stderr = "";

  child.stderr.on("data", (d: Buffer) => (stderr += d.toString()));
  createInterface({ input: child.stdout }).on("line", (line) => {
    let msg: { id: number; ok: boolean; value?: unknown; error?: unknown };
    try {
      msg = JSON.parse(line);
    } catch {
      return;
    }
    const p = pending.get(msg.id);
    if (!p) return;
    pending.delete(msg.id);
    // The answer goes on as JSON text, as the window shell hands it over.
    if (msg.ok) p.resolve(JSON.stringify(msg.value ?? null));
    else p.reject(msg.error);
  });
  const closed = new Promise<void>((resolve) => {
    child.on("close", (code, signal) => {
      exited = new Error(`kivara-sql-cli ended (${signal ?? code})${stderr ? `: ${stderr}` : ""}`);
      for (const p of pending.values()) p.reject(exited);
      pending.clear();
      resolve();
    });
  });
  await new Promise<void>((resolve, reject) => {
    child.once("spawn", resolve);
    child.once("error", reject);
  });

  function send(op: string, argsJson: string): Promise<string> {
    if (exited) return Promise.reject(exited);
    const id = nextId++;
    return new Promise<string>((resolve, reject) => {
      pending.set(id, { resolve, reject });
      child.stdin.write(`{"id":${id},"op":${JSON.stringify(op)},"args":${argsJson || "{}"}}\n`);
    });
  }

  return {
    invoke(cmd, argsJson) {
      const prefix = "plugin:sql|";
      if (!cmd.startsWith(prefix)) return Promise.reject(`command ${cmd} not found`);
      return send(cmd.slice(prefix.length), argsJson);
    },
    async register(conn) {
      await send("register", JSON.stringify({ db: conn }));
    },
    async stop() {
      if (!exited) child.stdin.end();
      await closed;
    },
  };
}

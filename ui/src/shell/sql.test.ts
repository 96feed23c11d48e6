import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { setTransport } from "./core";
import Database from "./sql";
import { startTestBridge, type TestBridge } from "../library/test-support/sql-test-bridge";

describe("Database over the real bridge", () => {
  let bridge: TestBridge;
  let dir: string;
  let conn: string;

  beforeAll(async () => {
    bridge = await startTestBridge();
    setTransport({ label: "main", invoke: bridge.invoke, onEvent() {} });
    dir = mkdtempSync(join(tmpdir(), "kivara-sql-"));
    conn = `sqlite:${dir}/kivara.db`;
    await bridge.register(conn);
  });

  afterAll(async () => {
    await bridge?.stop();
    setTransport(null);
    rmSync(dir, { recursive: true, force: true });
  });

  it("loads with kivara's schema, executes and selects", async () => {
    const db = await Database.load(conn);
    expect(db.path).toBe(conn);

    const uuid = "3f0e8a52-6b1d-4c7e-9a2f-5d4c3b2a1908";
    expect(await db.execute("INSERT INTO library (uuid, description, extension) VALUES ($1, $2, $3)", [uuid, "a dancing cat", "gif"])).toEqual({
      rowsAffected: 1,
      lastInsertId: 1,
    });

    const rows = await db.select<{ uuid: string; total: number; extension: string; created: string }[]>(
      "SELECT l.uuid, l.extension, l.created, COUNT(*) OVER() as total FROM library l INNER JOIN library_fts s ON s.uuid = l.uuid WHERE library_fts MATCH $1 ORDER BY rank LIMIT $2 OFFSET $3",
      ["DANCING", 50, 0],
    );
    expect(rows).toEqual([{ uuid, extension: "gif", total: 1, created: expect.stringMatching(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/) }]);
  });

  it("rejects with the bridge's error texts", async () => {
    const db = Database.get(conn);
    await expect(db.execute("INSERT INTO library_tags (library_uuid, tag) VALUES ($1, $2)", ["nope", "cat"])).rejects.toBe(
      "error returned from database: (code: 787) FOREIGN KEY constraint failed",
    );
    await expect(Database.get(`${conn}-other`).select("SELECT 1")).rejects.toBe(`database ${conn}-other not loaded`);
  });
});

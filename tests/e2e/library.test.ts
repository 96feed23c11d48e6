// The host's two commands and the database bridge, driven from the real page.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { RunningApp, identifier, waitUntil, type Page } from "../harness/app";
import { jpegSize, tinyGif } from "../harness/images";

let app: RunningApp;
let main: Page;
let lib: string; // the data directory, below the app data folder (inside the file scope)

beforeAll(async () => {
  // The page registers the schema for the data directory spec.json names, so
  // this library is the one whose upgrades the process runs.
  const home = mkdtempSync(join(tmpdir(), "kivara-home-"));
  const data = join(home, ".local/share", identifier) + "/";
  lib = data + "e2e-lib/";
  for (const d of ["lib", "thumbs"]) mkdirSync(lib + d, { recursive: true });
  writeFileSync(data + "spec.json", JSON.stringify({ appDir: lib }));
  app = await RunningApp.start({ home });
  main = await app.page("main");
});
afterAll(async () => {
  await app?.stop();
  if (app) rmSync(app.home, { recursive: true, force: true });
});

describe("setup_database", () => {
  it("prints the directory and registers the schema under the text the page opens", async () => {
    await app.waitForOutput(new RegExp(`Setting up database ${lib.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}\n`));
    const conn = "sqlite:" + lib + "kivara.db";
    const query = "SELECT version, description, length(checksum) AS n, success FROM _migrations ORDER BY version";
    // The page opens the database right after its own setup_database.
    const applied = await waitUntil("the page's database", async () => {
      const r = await main.invoke("plugin:sql|select", { db: conn, query, values: [] });
      return r.ok ? r : undefined;
    });
    expect(applied.value).toEqual([
      { version: 1, description: "initial_tables", n: 48, success: 1 },
      { version: 2, description: "add_extension_provenance", n: 48, success: 1 },
    ]);
    for (let i = 0; i < 2; i++) expect(await main.invoke("setup_database", { appDirIncoming: lib })).toEqual({ ok: true, value: "Database Ready" });
    expect(await main.invoke("plugin:sql|load", { db: conn })).toEqual({ ok: true, value: conn });
    const total = await main.invoke("plugin:sql|select", { db: conn, query: "SELECT COUNT(*) as total FROM library", values: [] });
    expect(total.value).toEqual([{ total: 0 }]);
  });

  it("reports database errors with their texts", async () => {
    const conn = "sqlite:" + lib + "kivara.db";
    expect(await main.invoke("plugin:sql|select", { db: "sqlite:/nowhere.db", query: "SELECT 1", values: [] })).toEqual({
      ok: false,
      value: "database sqlite:/nowhere.db not loaded",
    });
    const bad = await main.invoke("plugin:sql|execute", { db: conn, query: "INSERT INTO nope VALUES (1)", values: [] });
    expect(bad).toEqual({ ok: false, value: "error returned from database: (code: 1) no such table: nope" });
    const withQuery = await main.invoke("plugin:sql|load", { db: "sqlite:" + app.appDataDir + "a?b/kivara.db" });
    expect(withQuery.ok).toBe(false);
  });
});

describe("handle_file_drop_event", () => {
  // Sources inside the file scope, as dropped or picked files are once granted.
  const drops = () => {
    const d = join(app.appDataDir, "drops");
    mkdirSync(d, { recursive: true });
    return d;
  };

  it("copies the file under a new UUID, writes its thumbnail and answers the record as a JSON string", async () => {
    const src = join(drops(), "Cat.GIF");
    writeFileSync(src, tinyGif);
    const r = await main.invoke("handle_file_drop_event", { path: src, appDirIncoming: lib });
    expect(r.ok).toBe(true);
    expect(typeof r.value).toBe("string");
    expect(r.value).toMatch(/^\{ "uuid": "[0-9a-f-]{36}", "extension": "gif", "thumbnailGeneration": 1, "facts": \{ "name": "Cat.GIF", .* \} \}$/);
    const { uuid, extension, facts } = JSON.parse(r.value as string);
    expect(facts).toMatchObject({ size: tinyGif.length, width: 1, height: 1, frames: 1, sha256: createHash("sha256").update(tinyGif).digest("hex") });
    expect(uuid).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(extension).toBe("gif");
    expect(readFileSync(join(lib, "lib", `${uuid}.gif`)).equals(tinyGif)).toBe(true);
    expect(jpegSize(readFileSync(join(lib, "thumbs", `${uuid}.jpg`)))).toEqual({ width: 400, height: 400, progressive: false });
    expect(existsSync(src)).toBe(true);
  });

  it("answers every one of many imports started at once, each with its own UUID", async () => {
    const srcs = Array.from({ length: 24 }, (_, i) => {
      const p = join(drops(), `many-${i}.gif`);
      writeFileSync(p, tinyGif);
      return p;
    });
    const answers = await main.evaluate<{ ok: boolean; value: string }[]>(`(async () => {
      const ch = await window.__SHELL__.channel;
      const srcs = ${JSON.stringify(srcs)};
      const pending = new Map();
      ch.answered.connect((id, ok, json) => { const p = pending.get(id); if (p) { pending.delete(id); p({ ok, value: JSON.parse(json) }); } });
      return Promise.all(srcs.map((path, i) => new Promise((res) => {
        pending.set(900000 + i, res);
        ch.invoke(900000 + i, "handle_file_drop_event", JSON.stringify({ path, appDirIncoming: ${JSON.stringify(lib)} }));
      })));
    })()`);
    expect(answers.every((a) => a.ok)).toBe(true);
    const uuids = new Set(answers.map((a) => JSON.parse(a.value).uuid));
    expect(uuids.size).toBe(24);
    for (const u of uuids) expect(existsSync(join(lib, "thumbs", `${u}.jpg`))).toBe(true);
  });

  it("rejects what it cannot import and leaves nothing behind", async () => {
    const before = readdirSync(lib + "lib").length;
    const folder = join(drops(), "folder.gif");
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(drops(), "noext"), "x");
    for (const path of [join(drops(), "missing.gif"), folder, join(drops(), "noext"), join(drops(), ".gif")]) {
      const r = await main.invoke("handle_file_drop_event", { path, appDirIncoming: lib });
      expect(r.ok, path).toBe(false);
      expect(typeof r.value).toBe("string");
    }
    const noLib = app.appDataDir + "empty-lib/";
    mkdirSync(noLib, { recursive: true });
    expect((await main.invoke("handle_file_drop_event", { path: join(drops(), "Cat.GIF"), appDirIncoming: noLib })).ok).toBe(false);
    expect(readdirSync(lib + "lib").length).toBe(before);
    expect(readdirSync(noLib)).toEqual([]);
  });
});

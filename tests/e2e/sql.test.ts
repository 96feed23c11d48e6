// The database bridge from the real page: what a page may open and run, that a
// slow statement holds up nothing else, and answers for a window that closed.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { RunningApp, waitUntil, type Page } from "../harness/app";
import { rgbPng } from "../harness/images";

let app: RunningApp;
let main: Page;
let data: string; // the data directory the page registered (the default one)
let conn: string;
let outside: string; // a folder outside everything the app owns

// An RGB PNG of noise: slow enough to decode that imports are still running
// when the test acts.
function noisyPng(width: number, height: number): Buffer {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  const noise = randomBytes(width * 3 * height);
  for (let y = 0; y < height; y++) noise.copy(rows, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  return rgbPng(width, height, rows, 1);
}

const libraryFiles = () => readdirSync(data + "lib").filter((f) => !f.startsWith("."));

beforeAll(async () => {
  app = await RunningApp.start();
  main = await app.page("main");
  data = app.appDataDir;
  conn = "sqlite:" + data + "kivara.db";
  outside = mkdtempSync(join(tmpdir(), "kivara-outside-"));
  // The page has registered its data directory and opened the database.
  await waitUntil("the page's database", async () => (await main.invoke("plugin:sql|select", { db: conn, query: "SELECT 1", values: [] })).ok);
  await waitUntil("the library folders", () => existsSync(data + "lib") && existsSync(data + "thumbs"));
});
afterAll(async () => {
  await app?.stop();
  if (outside) rmSync(outside, { recursive: true, force: true });
});

describe("answers for a window that closed", () => {
  it("drops them, keeps the app up and still lands every import", async () => {
    // Inside the app data folder: an import's source must be in the file scope.
    const src = join(data, "noise.png");
    writeFileSync(src, noisyPng(2000, 2000));
    const before = libraryFiles().length;

    expect(await main.invoke("plugin:window|create", { options: { label: "probe", url: "index.html" } })).toEqual({ ok: true, value: null });
    const probe = await app.page("probe");
    // The probe's page registers the data directory as every window does.
    await waitUntil("the probe's database", async () => (await probe.invoke("plugin:sql|select", { db: conn, query: "SELECT 1", values: [] })).ok);

    // Twenty imports for the probe, then the probe closes itself; requests
    // reach the host in order, so every import has started by then.
    await probe.evaluate(`window.__SHELL__.channel.then((ch) => {
      for (let i = 0; i < 20; i++) ch.invoke(800000 + i, "handle_file_drop_event", ${JSON.stringify(JSON.stringify({ path: src, appDirIncoming: data }))});
      ch.invoke(800100, "plugin:window|close", "{}");
    })`).catch(() => {}); // the page may be gone before the evaluation is acknowledged
    await waitUntil("the probe window gone", async () => {
      const r = await main.invoke("plugin:window|labels");
      return JSON.stringify(r.value) === '["main"]';
    });
    expect(libraryFiles().length - before).toBeLessThan(20); // closed while the imports ran

    expect(await main.invoke("plugin:app|name")).toEqual({ ok: true, value: "kivara" });
    await waitUntil("twenty library files", () => libraryFiles().length - before === 20, 60000);
    expect(app.exitCode).toBeNull();
    expect(await main.invoke("plugin:app|name")).toEqual({ ok: true, value: "kivara" });
  });
});

describe("plugin:sql|load", () => {
  it("opens only the connection text the application registered", async () => {
    const refused = [
      "sqlite:" + join(outside, "evil.db"),
      "sqlite:" + data + "../evil.db",
      "sqlite:../evil.db",
      "sqlite:" + data + "%2e%2e/evil.db",
      "sqlite:" + data + "%2E%2E%2Fevil.db",
      "sqlite:" + data + "kivara.db\u0000.gif",
      "sqlite:" + data + "kivara.db%00.gif",
      "sqlite:" + data + "other.db",
      "sqlite:" + data + "/kivara.db",
      "sqlite:" + data + "kivara.db?mode=ro",
      "sqlite:kivara.db",
      "sqlite:/etc/passwd",
    ];
    for (const db of refused) {
      expect(await main.invoke("plugin:sql|load", { db }), db).toEqual({
        ok: false,
        value: `database ${db} cannot be loaded: the application did not register it`,
      });
    }
    expect(readdirSync(outside)).toEqual([]);
    expect(existsSync(data + "../evil.db") || existsSync(data + "other.db") || existsSync(data + "evil.db")).toBe(false);
    expect(await main.invoke("plugin:sql|load", { db: conn })).toEqual({ ok: true, value: conn });
  });
});

describe("plugin:sql|execute", () => {
  it("refuses statements that reach other files", async () => {
    const copy = join(outside, "copy.db");
    const cases: [string, string][] = [
      [`VACUUM INTO '${copy}'`, "VACUUM INTO is not allowed: it would write a copy of the database to another file"],
      [`ATTACH '${copy}' AS other`, "ATTACH is not allowed: a statement works only on the database it was sent to"],
      ["DETACH main", "DETACH is not allowed: a statement works only on the database it was sent to"],
      [`SELECT load_extension('${join(outside, "x.so")}')`, "error returned from database: (code: 1) not authorized"],
    ];
    for (const [query, error] of cases) {
      for (const cmd of ["plugin:sql|execute", "plugin:sql|select"])
        expect(await main.invoke(cmd, { db: conn, query, values: [] }), `${cmd} ${query}`).toEqual({ ok: false, value: error });
    }
    expect(readdirSync(outside)).toEqual([]);
  });
});

// Last: the endless statement holds the database for 30 s.
describe("an endless statement", () => {
  it("holds up neither the file component nor the rest of the app", async () => {
    const note = data + "note.txt";
    writeFileSync(note, "still here");
    const endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT max(x) AS m FROM c";
    const result = await main.evaluate<{ read: { ok: boolean; value: unknown }; answered: number[] }>(`(async () => {
      const ch = await window.__SHELL__.channel;
      const base = 700000;
      const answered = [];
      const read = new Promise((res) => ch.answered.connect((id, ok, json) => {
        if (id < base || id > base + 2) return;
        answered.push(id - base);
        if (id === base + 2) res({ ok, value: JSON.parse(json) });
      }));
      const db = ${JSON.stringify(conn)};
      ch.invoke(base, "plugin:sql|select", JSON.stringify({ db, query: ${JSON.stringify(endless)}, values: [] }));
      ch.invoke(base + 1, "plugin:sql|select", JSON.stringify({ db, query: "SELECT 1 AS one", values: [] }));
      ch.invoke(base + 2, "plugin:fs|read_text_file", JSON.stringify({ path: ${JSON.stringify(note)} }));
      return { read: await read, answered: [...answered] };
    })()`);
    expect(result.read).toEqual({ ok: true, value: "still here" });
    // Neither statement had answered when the file was read.
    expect(result.answered).toEqual([2]);
    // Commands that need no database keep answering too.
    expect(await main.invoke("plugin:app|name")).toEqual({ ok: true, value: "kivara" });
    expect(await main.invoke("plugin:fs|read_text_file", { path: note })).toEqual({ ok: true, value: "still here" });
  });
});

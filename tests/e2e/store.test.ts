// The settings store as a page reaches it: which names it accepts, and which
// files an exit may write.
import { afterEach, describe, expect, it } from "vitest";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { RunningApp, identifier, waitUntil, type Page } from "../harness/app";

const started: RunningApp[] = [];
const homes: string[] = [];

afterEach(async () => {
  for (const a of started.splice(0)) await a.stop({ keepHome: true });
  for (const h of homes.splice(0)) rmSync(h, { recursive: true, force: true });
});

/** A home folder whose app data folder may be prepared before the start. */
function newHome(prepare?: (data: string) => void): { home: string; data: string } {
  const home = mkdtempSync(join(tmpdir(), "kivara-home-"));
  homes.push(home);
  const data = join(home, ".local/share", identifier) + "/";
  mkdirSync(data, { recursive: true });
  prepare?.(data);
  return { home, data };
}

async function start(home: string): Promise<{ app: RunningApp; main: Page }> {
  const app = await RunningApp.start({ home });
  started.push(app);
  return { app, main: await app.page("main") };
}

/** Closes the only window and waits for the process to end. */
async function closeAndExit(app: RunningApp, main: Page): Promise<void> {
  await main.fire("plugin:window|close");
  expect(await app.waitForExit()).toBe(0);
}

const sqliteHeader = Buffer.from("SQLite format 3\0");

describe("store paths", () => {
  it("refuses every name that is not a plain file of its own, and an exit leaves those files alone", async () => {
    const outside = mkdtempSync(join(tmpdir(), "kivara-outside-"));
    homes.push(outside);
    writeFileSync(join(outside, "x.json"), '{"secret":1}');
    writeFileSync(join(outside, "plain.txt"), "not json");
    const { home, data } = newHome();
    const { app, main } = await start(home);
    const conn = `sqlite:${data}kivara.db`;
    const migrations = async (page: Page) =>
      waitUntil("the library database", async () => {
        const r = await page.invoke("plugin:sql|select", { db: conn, query: "SELECT version FROM _migrations ORDER BY version", values: [] });
        return r.ok ? r.value : undefined;
      });
    await migrations(main);

    const plain = (p: string) => `store path ${JSON.stringify(p)} is not a plain file name: a store is a file directly in its folder`;
    const owned = (p: string) => `store path ${JSON.stringify(p)} names a file the application keeps for another purpose`;
    const cases: [string, string][] = [
      [join(outside, "x.json"), plain(join(outside, "x.json"))],
      [join(outside, "plain.txt"), plain(join(outside, "plain.txt"))],
      ["../x", plain("../x")],
      ["..", plain("..")],
      ["sub/x", plain("sub/x")],
      ["", "a store path must not be empty"],
      ["kivara.db", owned("kivara.db")],
      ["kivara.db-wal", owned("kivara.db-wal")],
      ["kivara.db-shm", owned("kivara.db-shm")],
      ["spec.json", owned("spec.json")],
      [".window-state", owned(".window-state")],
      [".persisted-scope", owned(".persisted-scope")],
      [".settings\0.txt", 'store path ".settings\\u{0}.txt" holds a NUL character'],
    ];
    for (const [path, error] of cases) {
      for (const [op, extra] of [["get", { key: "k" }], ["entries", {}], ["set", { key: "k", value: 1 }], ["save", {}]] as const) {
        expect(await main.invoke(`plugin:store|${op}`, { path, ...extra }), `${op} ${JSON.stringify(path)}`).toEqual({ ok: false, value: error });
      }
    }
    // A plain name still works, next to the refused ones.
    expect(await main.invoke("plugin:store|set", { path: "other.json", key: "k", value: 1 })).toEqual({ ok: true, value: null });

    await closeAndExit(app, main);
    const db = readFileSync(data + "kivara.db");
    expect(db.subarray(0, 16)).toEqual(sqliteHeader);
    expect(readFileSync(join(outside, "x.json"), "utf8")).toBe('{"secret":1}');
    expect(readFileSync(join(outside, "plain.txt"), "utf8")).toBe("not json");
    expect(existsSync(join(data, "x"))).toBe(false);
    expect(JSON.parse(readFileSync(data + "other.json", "utf8"))).toEqual({ k: 1 });

    // The library opens again with its tables.
    expect(await migrations((await start(home)).main)).toEqual([{ version: 1 }, { version: 2 }]);
  });
});

describe("saving at exit", () => {
  it("writes no .settings when a first start changed nothing", async () => {
    const { home, data } = newHome();
    const { app, main } = await start(home);
    await waitUntil("the library folders", () => existsSync(data + "inbox"));
    expect(await main.invoke("plugin:store|get", { path: ".settings", key: "grid-size" })).toEqual({ ok: true, value: null });
    await closeAndExit(app, main);
    expect(existsSync(data + ".settings")).toBe(false);
  });

  it("leaves a .settings it cannot read byte for byte until a setter replaces it, then keeps it beside", async () => {
    const text = '// my grid\n{ "grid-size": 4 }\n';
    const { home, data } = newHome((d) => writeFileSync(d + ".settings", text));
    let { app, main } = await start(home);
    expect(await main.invoke("plugin:store|entries", { path: ".settings" })).toEqual({ ok: true, value: [] });
    await closeAndExit(app, main);
    expect(readFileSync(data + ".settings", "utf8")).toBe(text);
    expect(existsSync(data + ".settings.unreadable")).toBe(false);

    ({ app, main } = await start(home));
    expect(await main.invoke("plugin:store|set", { path: ".settings", key: "group-tags", value: true })).toEqual({ ok: true, value: null });
    await closeAndExit(app, main);
    expect(JSON.parse(readFileSync(data + ".settings", "utf8"))).toEqual({ "group-tags": true });
    expect(readFileSync(data + ".settings.unreadable", "utf8")).toBe(text);
  });

  it("leaves a readable .settings as it was written when nothing changed", async () => {
    const text = '{\n  "grid-size": 3,\n  "group-tags": false\n}\n';
    const { home, data } = newHome((d) => writeFileSync(d + ".settings", text));
    const { app, main } = await start(home);
    expect(await main.invoke("plugin:store|get", { path: ".settings", key: "grid-size" })).toEqual({ ok: true, value: 3 });
    // Setting the value it already has is no change either.
    expect(await main.invoke("plugin:store|set", { path: ".settings", key: "grid-size", value: 3 })).toEqual({ ok: true, value: null });
    await closeAndExit(app, main);
    expect(readFileSync(data + ".settings", "utf8")).toBe(text);
  });
});

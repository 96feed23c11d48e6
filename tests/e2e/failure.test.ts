// A library that cannot open: the window says what failed, where and why, in
// place of the loader, and offers its ways out; nothing of the library is
// changed to get there. Each row plants one fault in the default data
// directory (where no fallback hides it) and starts the real app.
import { afterEach, describe, expect, it } from "vitest";
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, unlinkSync, writeFileSync, lstatSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import CDP from "chrome-remote-interface";
import { RunningApp, identifier, waitUntil, type Page } from "../harness/app";
import { answerDialog, testHooksEnv } from "../harness/native-input";

const started: RunningApp[] = [];
const cleanups: (() => void)[] = [];

afterEach(async () => {
  for (const a of started.splice(0)) await a.stop({ keepHome: true });
  for (const c of cleanups.splice(0)) c();
});

function newHome(): { home: string; data: string } {
  const home = mkdtempSync(join(tmpdir(), "kivara-home-"));
  cleanups.push(() => {
    RunningApp.killByHome(home);
    rmSync(home, { recursive: true, force: true });
  });
  const data = join(home, ".local/share", identifier) + "/";
  mkdirSync(data, { recursive: true });
  return { home, data };
}

/** Runs Python's sqlite3 on the database: the same SQLite file format, written by another program. */
async function runPython(script: string, db: string): Promise<void> {
  const r = spawn("python3", ["-c", script, db]);
  let err = "";
  r.stderr.on("data", (d) => (err += d));
  const code = await new Promise<number | null>((res) => r.on("exit", res));
  if (code !== 0) throw new Error(`python: ${err}`);
}

/** A library of some pages, as another copy of kivara would leave it (with or without its record of upgrades). */
const makeLibrary = (db: string, bookkeeping = true) =>
  runPython(
    `
import sqlite3, sys
c = sqlite3.connect(sys.argv[1])
c.execute("PRAGMA journal_mode = WAL")
${bookkeeping ? `c.execute("CREATE TABLE _migrations (version BIGINT PRIMARY KEY, description TEXT NOT NULL, installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL, checksum BLOB NOT NULL, execution_time BIGINT NOT NULL)")
c.execute("INSERT INTO _migrations (version, description, success, checksum, execution_time) VALUES (1, 'initial_tables', 1, x'00', 0)")` : ""}
c.execute("CREATE TABLE library (uuid TEXT PRIMARY KEY, description TEXT)")
c.executemany("INSERT INTO library VALUES (?, ?)", [(str(i), "x" * 300) for i in range(300)])
c.commit()
c.close()
`,
    db,
  );

/** Holds the database locked as another program can: exclusively, until told to let go. */
function holdLocked(db: string): Promise<{ release: () => Promise<void> }> {
  const p: ChildProcessWithoutNullStreams = spawn("python3", [
    "-c",
    `
import sqlite3, sys
c = sqlite3.connect(sys.argv[1], isolation_level=None)
c.execute("PRAGMA locking_mode = EXCLUSIVE")
c.execute("BEGIN EXCLUSIVE")
print("locked", flush=True)
sys.stdin.readline()
c.execute("COMMIT")
c.close()
`,
    db,
  ]);
  cleanups.push(() => p.kill());
  let out = "";
  p.stdout.on("data", (d) => (out += d));
  const exited = new Promise((res) => p.on("exit", res));
  return waitUntil("the lock of the other program", () => out.includes("locked")).then(() => ({
    release: async () => {
      p.stdin.end("\n");
      await exited;
    },
  }));
}

const digest = (path: string) => (existsSync(path) && lstatSync(path).isFile() ? createHash("sha256").update(readFileSync(path)).digest("hex") : "none");

interface Shown {
  title: string;
  folder: string | null;
  reason: string;
  detail: string;
  buttons: string[];
}

const failureShown = (main: Page, timeoutMs = 30000) =>
  main.waitFor<Shown>(
    `(() => {
      const el = (id) => document.querySelector('[data-testid="' + id + '"]');
      if (!el("failure")) return undefined;
      return {
        title: el("failure-title").textContent,
        folder: el("failure-folder")?.textContent ?? null,
        reason: el("failure-reason").textContent,
        detail: el("failure-detail").textContent,
        buttons: [...el("failure").querySelectorAll("button")].map((b) => b.textContent),
      };
    })()`,
    timeoutMs,
  );

const libraryShown = (main: Page) => main.waitFor(`!!document.querySelector('[data-testid="counts"]')`, 40000);

interface Row {
  name: string;
  plant: (data: string) => Promise<void | { fix: () => Promise<void> | void }>;
  title: string;
  reason: RegExp;
  detail: RegExp;
}

const outside = () => {
  const dir = mkdtempSync(join(tmpdir(), "kivara-outside-"));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
};

const ROWS: Row[] = [
  {
    name: "a kivara.db cut short",
    plant: async (data) => {
      await makeLibrary(data + "kivara.db");
      const whole = readFileSync(data + "kivara.db");
      writeFileSync(data + "kivara.db", whole.subarray(0, whole.length - 1000));
    },
    title: "The library cannot be opened",
    reason: /^The library's database \(kivara\.db\) is damaged\.$/,
    detail: /cut short/,
  },
  {
    name: "a kivara.db of random bytes",
    plant: async (data) => writeFileSync(data + "kivara.db", Buffer.from(Array.from({ length: 20000 }, (_, i) => (i * 7919 + 13) % 251))),
    title: "The library cannot be opened",
    reason: /^kivara\.db is not a database/,
    detail: /file is not a database/,
  },
  {
    name: "a folder in place of kivara.db",
    plant: async (data) => mkdirSync(data + "kivara.db"),
    title: "The library cannot be opened",
    reason: /^There is a folder named kivara\.db/,
    detail: /is a folder/,
  },
  {
    name: "a database another program keeps locked",
    plant: async (data) => {
      // An empty database, which the app's upgrades then make its library.
      await runPython(`import sqlite3, sys\nsqlite3.connect(sys.argv[1]).execute("PRAGMA journal_mode = WAL").fetchall()`, data + "kivara.db");
      const lock = await holdLocked(data + "kivara.db");
      return { fix: lock.release };
    },
    title: "The library cannot be opened",
    reason: /keeps the library's database \(kivara\.db\) locked/,
    detail: /database is locked/,
  },
  {
    name: "a library whose bookkeeping table was dropped",
    plant: (data) => makeLibrary(data + "kivara.db", false),
    title: "The library cannot be opened",
    reason: /lost its record of upgrades/,
    detail: /no _migrations table/,
  },
  {
    name: "a data folder the scope refuses (its kivara.db leads outside)",
    plant: async (data) => {
      const elsewhere = join(outside(), "kivara.db");
      await makeLibrary(elsewhere);
      symlinkSync(elsewhere, data + "kivara.db");
    },
    title: "The library folder cannot be used",
    reason: /^kivara is not allowed to use this folder\.$/,
    detail: /data directory not allowed on the configured scope/,
  },
  {
    name: "a folder that cannot be prepared (a file named lib)",
    plant: async (data) => {
      writeFileSync(data + "lib", "not a folder");
      return { fix: () => unlinkSync(data + "lib") };
    },
    title: "The library's folders cannot be prepared",
    reason: /^A file stands where one of the library's folders/,
    detail: /lib is a file, not a folder/,
  },
];

describe("a library that cannot open", () => {
  it.each(ROWS)("shows why for $name, leaves the files as they were, and Try Again opens it once mended", async (row) => {
    const { home, data } = newHome();
    const planted = await row.plant(data);
    const before = digest(data + "kivara.db");
    const app = await RunningApp.start({ home });
    started.push(app);
    const main = await app.page("main");

    const shown = await failureShown(main);
    expect(shown.title).toBe(row.title);
    expect(shown.reason).toMatch(row.reason);
    expect(shown.detail).toMatch(row.detail);
    expect(shown.folder).toBe(data);
    expect(shown.buttons).toEqual(["Try Again", "Choose Another Folder...", "Show in File Manager", "Quit"]);
    expect(await main.evaluate(`!!document.querySelector('[data-testid="loader"]')`)).toBe(false);
    // A database that was there is left as it was (one that was not may have been made).
    if (before !== "none") expect(digest(data + "kivara.db")).toBe(before);

    if (planted) {
      await planted.fix();
      await main.clickButton("Try Again");
      await libraryShown(main);
      expect(await main.evaluate(`!!document.querySelector('[data-testid="failure"]')`)).toBe(false);
    }
  });

  it("Quit leaves in order; the damaged file stays as it was", async () => {
    const { home, data } = newHome();
    writeFileSync(data + "kivara.db", "this is not a database, and it is longer than a header ".repeat(10));
    const before = digest(data + "kivara.db");
    const app = await RunningApp.start({ home });
    started.push(app);
    const main = await app.page("main");
    await failureShown(main);
    await main.clickButton("Quit");
    expect(await app.waitForExit()).toBe(0);
    expect(digest(data + "kivara.db")).toBe(before);
  });

  it("Choose Another Folder... refuses a folder inside the library's own inbox, then restarts into a good one", async () => {
    const { home, data } = newHome();
    writeFileSync(data + "kivara.db", Buffer.alloc(4096, 7));
    mkdirSync(data + "inbox/deeper", { recursive: true });
    const good = join(home, "Elsewhere", "Library");
    mkdirSync(good, { recursive: true });
    const app = await RunningApp.start({ home, env: testHooksEnv });
    started.push(app);
    const main = await app.page("main");
    await failureShown(main);

    await main.clickButton("Choose Another Folder...");
    const dialog = await answerDialog(main, { folder: data + "inbox/deeper" });
    expect(dialog).toMatchObject({ kind: "file", mode: "directory", directory: data.slice(0, -1) });
    const notice = await main.waitFor<string>(`document.querySelector('[data-testid="failure-notice"]')?.textContent`);
    expect(notice).toBe(`${data}inbox/deeper lies inside the inbox folder of the library in ${data.slice(0, -1)}; a library cannot be kept there`);
    expect(existsSync(data + "spec.json")).toBe(false);

    await main.clickButton("Choose Another Folder...");
    await answerDialog(main, { folder: good });
    await waitUntil("spec.json", () => existsSync(data + "spec.json"));
    expect(readFileSync(data + "spec.json", "utf8")).toBe(JSON.stringify({ appDir: good + "/" }));
    await app.waitForOutput(new RegExp(`Setting up database ${good.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}/\n`));
    await waitUntil("the new library's folders", () => ["lib", "thumbs", "inbox", "kivara.db"].every((d) => existsSync(join(good, d))));
  });
});

describe("a renderer that stops", () => {
  /** The text of the main window's page as it is now, over a fresh connection (a crash ends the old one). */
  const pageText = async (app: RunningApp) => {
    for (const t of (await CDP.List({ port: app.port })).filter((x: { type: string }) => x.type === "page")) {
      const client = await CDP({ port: app.port, target: t.id });
      try {
        const r = await client.Runtime.evaluate({ expression: "document.body ? document.body.innerText : ''", returnByValue: true });
        return String(r.result.value ?? "");
      } finally {
        await client.close();
      }
    }
    return "";
  };
  const crash = async (app: RunningApp) => {
    const [t] = (await CDP.List({ port: app.port })).filter((x: { type: string }) => x.type === "page");
    const client = await CDP({ port: app.port, target: t.id });
    // The answer never comes: the renderer is gone.
    void client.Page.crash().catch(() => undefined);
    await waitUntil("the renderer's end", () => /the page of window main (crashed|was killed|ended)/.test(app.stderr.slice(before)));
    await client.close().catch(() => undefined);
  };
  let before = 0;

  it("loads the page once more, and says so when it stops again", async () => {
    const { home } = newHome();
    const app = await RunningApp.start({ home });
    started.push(app);
    await libraryShown(await app.page("main"));

    before = app.stderr.length;
    await crash(app);
    expect(app.stderr.slice(before)).toMatch(/the page of window main crashed \(code -?\d+\); loading it again\n/);
    await waitUntil("the library again", async () => (await pageText(app).catch(() => "")).includes("Types"), 40000);

    before = app.stderr.length;
    await crash(app);
    expect(app.stderr.slice(before)).toMatch(/showing a notice\n/);
    const notice = await waitUntil("the notice", async () => {
      const text = await pageText(app).catch(() => "");
      return text.includes("This window stopped unexpectedly") ? text : undefined;
    });
    expect(notice).toContain("Load Again");
    expect(app.exitCode).toBeNull();
  });
});

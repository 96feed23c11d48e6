import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HELD_OPEN } from "../library/import-step";
import type { ImportJournalRecord } from "../shell/commands";
import type { DirEntry, FileStat } from "../shell/fs";
import type { WatchRecord } from "../shell/watch";
import { INBOX_DELAY_MS, InboxAutomation, passesExtensionTest, type InboxDeps } from "./inbox";

const INBOX = "/data/inbox";

interface Node {
  data: string;
  mtimeMs: number;
  dir: boolean;
}

interface Imported {
  uuid: string;
  extension: string;
  source: string;
  duplicateOf?: { uuid: string };
}

/** The host's journal record of an inbox import: what it copied. */
interface Journaled extends ImportJournalRecord {
  data: string;
  mtimeMs: number;
}

/**
 * An inbox on a fake disk, with the host's import as the real one behaves
 * (refuses folders and names without an extension; takes a moment, during
 * which a writer may go on) and a watch whose reports the test sends.
 */
class FakeInbox {
  files = new Map<string, Node>();
  library = new Map<string, string>();
  posted: string[] = [];
  notified: [string, string][] = [];
  announced: string[] = [];
  logged: unknown[][] = [];
  imports: string[] = [];
  watchStarts = 0;
  watchStops = 0;
  report: ((records: WatchRecord[]) => void) | null = null;
  failRemoval = new Set<string>();
  /** Paths another program has open for writing. */
  held = new Set<string>();
  journal = new Map<string, Journaled>();
  journalReads = 0;
  holdJournal: Promise<void> | null = null;
  knownLookups: string[][] = [];
  holdWatchStart: Promise<void> | null = null;
  /** Contents the library already holds: their imports answer the entry that has them. */
  duplicates = new Set<string>();
  private nextUuid = 1;

  write(path: string, data: string, append = false): void {
    const old = this.files.get(path);
    this.files.set(path, { data: (append && old ? old.data : "") + data, mtimeMs: Date.now(), dir: false });
  }
  mkdir(path: string): void {
    this.files.set(path, { data: "", mtimeMs: Date.now(), dir: true });
  }
  /** Writes the parts one `pauseMs` apart while holding the file open, closing it after the last. */
  writeHeld(path: string, parts: string[], pauseMs: number): void {
    this.held.add(path);
    this.write(path, parts[0]);
    parts.slice(1).forEach((part, i) => setTimeout(() => this.write(path, part, true), (i + 1) * pauseMs));
    setTimeout(() => this.held.delete(path), parts.length * pauseMs);
  }
  /** Appends a chunk every `everyMs` for `chunks` chunks, starting now. */
  writeSlowly(path: string, chunks: number, everyMs: number): void {
    this.write(path, "0");
    for (let i = 1; i < chunks; i++) setTimeout(() => this.write(path, String(i % 10), true), i * everyMs);
  }

  deps(): InboxDeps<Imported> {
    return {
      delayMs: INBOX_DELAY_MS,
      list: async () => {
        const out: DirEntry[] = [];
        for (const [path, n] of this.files) {
          if (path.slice(0, path.lastIndexOf("/")) !== INBOX) continue;
          out.push({ path, name: path.slice(INBOX.length + 1), isDirectory: n.dir, isFile: !n.dir });
        }
        return out;
      },
      stat: async (path) => {
        const n = path.startsWith("/data/lib/") ? { data: this.library.get(path.slice(10)), mtimeMs: 0, dir: false } : this.files.get(path);
        if (!n || n.data === undefined) return null;
        return { size: n.data.length, mtimeMs: n.mtimeMs, isFile: !n.dir, isDirectory: n.dir } satisfies FileStat;
      },
      importFile: async (path) => {
        this.imports.push(path);
        const name = path.slice(path.lastIndexOf("/") + 1);
        if (name.lastIndexOf(".") <= 0) throw `cannot import "${path}": the file name has no extension`;
        if (this.held.has(path)) return HELD_OPEN;
        if (this.files.get(path)?.data?.startsWith("%PDF")) throw "not an image";
        // The copy takes a moment; it holds what the file held when it began.
        const n = this.files.get(path);
        const data = n?.data;
        await new Promise((r) => setTimeout(r, 100));
        if (!n) throw `source file does not exist: "${path}"`;
        if (n.dir) throw `source is a folder, not a file: "${path}"`;
        const uuid = `u${this.nextUuid++}`;
        const extension = name.slice(name.lastIndexOf(".") + 1);
        this.journal.set(uuid, { uuid, extension, source: path, givenUp: false, data: data!, mtimeMs: n.mtimeMs });
        this.library.set(uuid, data!);
        return this.duplicates.has(data!) ? { uuid, extension, source: path, duplicateOf: { uuid: "u0" } } : { uuid, extension, source: path };
      },
      finish: async (uuid) => {
        const record = this.journal.get(uuid);
        if (!record) return "unknown";
        const path = record.source!;
        const n = this.files.get(path);
        let state: "removed" | "gone" | "changed" | "held";
        if (!n) state = "gone";
        else if (n.data !== record.data || n.mtimeMs !== record.mtimeMs) state = "changed";
        else if (this.held.has(path)) state = "held";
        else if (this.failRemoval.has(path)) throw `could not remove ${path}: Permission denied`;
        else state = "removed";
        if (state === "removed") this.files.delete(path);
        if (state !== "held") this.journal.delete(uuid);
        return state;
      },
      discard: async (imported) => {
        this.library.delete(imported.uuid);
        this.journal.delete(imported.uuid);
      },
      journal: async () => {
        this.journalReads++;
        if (this.holdJournal) await this.holdJournal;
        return [...this.journal.values()].map(({ uuid, extension, source, givenUp }) => ({ uuid, extension, source, givenUp }));
      },
      knownEntries: async (uuids) => {
        this.knownLookups.push(uuids);
        return new Set(uuids.filter((uuid) => this.library.has(uuid)));
      },
      forget: async (record) => {
        this.library.delete(record.uuid);
        this.journal.delete(record.uuid);
      },
      watch: async (onReport) => {
        this.watchStarts++;
        if (this.holdWatchStart) await this.holdWatchStart;
        this.report = onReport;
        return () => {
          this.watchStops++;
          this.report = null;
        };
      },
      post: (type) => this.posted.push(type),
      notify: (key, text) => this.notified.push([key, text]),
      announce: (text) => this.announced.push(text),
      log: {
        log: (...a: unknown[]) => void this.logged.push(a),
        error: (...a: unknown[]) => void this.logged.push(["error", ...a]),
      },
      sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
      now: () => Date.now(),
    };
  }

  /** Library contents imported from each source path. */
  importedContents(): string[] {
    return [...this.library.values()].sort();
  }
  inboxPaths(): string[] {
    return [...this.files.keys()].sort();
  }
}

let fake: FakeInbox;
let inbox: InboxAutomation<Imported>;

function start(): void {
  const deps = fake.deps();
  const post = deps.post;
  // The window's bus: every "inbox:work" starts a drain.
  deps.post = (type) => {
    post(type);
    if (type === "inbox:work") void inbox.drain();
  };
  inbox = new InboxAutomation(deps);
}

/** Lets every timer and the work they start run out. */
const settle = () => vi.runAllTimersAsync();
/** Runs the timers until the given work is through. */
async function run<T>(work: Promise<T>): Promise<T> {
  await settle();
  return work;
}

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
  fake = new FakeInbox();
  start();
});
afterEach(() => {
  inbox.dispose();
  vi.useRealTimers();
});

describe("passesExtensionTest", () => {
  it.each([
    ["/data/inbox/a.gif", true],
    ["/data/inbox/b.PNG", true],
    ["/data/inbox/c.JPeG", true],
    ["/data/inbox/d.jpg", true],
    ["/data/inbox/.gif", true], // passes here; the host refuses it
    ["/data/inbox/notes.txt", false],
    ["/data/inbox/a.gif.txt", false],
    ["/data/inbox/gif", false],
    ["/data/in.gif/file", false], // the last "." is in a folder name
    ["/data/inbox/x.webp", true],
    ["/data/inbox/y.WebP", true],
    ["", false],
  ])("%s → %s", (path, accepted) => {
    expect(passesExtensionTest(path)).toBe(accepted);
  });
});

describe("start-up scan", () => {
  it("imports the images lying directly in the inbox, leaves the rest, then starts the watch", async () => {
    fake.write(`${INBOX}/a.gif`, "A");
    fake.write(`${INBOX}/b.PNG`, "BB");
    fake.write(`${INBOX}/c.webp`, "CCC");
    fake.write(`${INBOX}/notes.txt`, "n");
    fake.mkdir(`${INBOX}/sub`);
    fake.write(`${INBOX}/sub/deep.gif`, "D");
    vi.advanceTimersByTime(INBOX_DELAY_MS); // saved a while ago

    await run(inbox.setEnabled(true));
    await settle();

    expect(fake.importedContents()).toEqual(["A", "BB", "CCC"]);
    expect(fake.inboxPaths()).toEqual([`${INBOX}/notes.txt`, `${INBOX}/sub`, `${INBOX}/sub/deep.gif`]);
    expect(fake.posted).toEqual(["gif:added", "gif:added", "gif:added"]);
    expect(fake.announced).toEqual(["Imported 3 from the inbox"]);
    expect(fake.logged.map((l) => l[0])).toEqual([
      "Inbox startup...",
      "Inbox Entry",
      "Inbox Entry",
      "Inbox Entry",
      "Inbox startup complete!",
      "Starting inbox watch...",
    ]);
    expect(inbox.isReady).toBe(true);
    expect(fake.watchStarts).toBe(1);
  });

  it("counts no file whose content the library already held among the imported", async () => {
    fake.duplicates.add("A");
    fake.write(`${INBOX}/a.gif`, "A");
    fake.write(`${INBOX}/b.gif`, "BB");
    vi.advanceTimersByTime(INBOX_DELAY_MS);

    await run(inbox.setEnabled(true));
    await settle();

    expect(fake.inboxPaths()).toEqual([]);
    expect(fake.announced).toEqual(["Imported 1 from the inbox"]);
  });

  it("goes on past files the host refuses, names each once and still starts the watch", async () => {
    fake.mkdir(`${INBOX}/x.gif`);
    fake.write(`${INBOX}/.gif`, "no name");
    fake.write(`${INBOX}/good.gif`, "G");
    fake.write(`${INBOX}/paper.gif`, "%PDF-1.7");
    vi.advanceTimersByTime(INBOX_DELAY_MS);

    await run(inbox.setEnabled(true));
    await settle();
    // A second scan meets them again but names them no more.
    await run(inbox.setEnabled(false));
    await run(inbox.setEnabled(true));
    await settle();

    expect(fake.importedContents()).toEqual(["G"]);
    expect(fake.inboxPaths()).toEqual([`${INBOX}/.gif`, `${INBOX}/paper.gif`, `${INBOX}/x.gif`]);
    expect(fake.notified).toEqual([
      [`${INBOX}/x.gif`, `Could not import x.gif from the inbox: source is a folder, not a file: "${INBOX}/x.gif"`],
      [`${INBOX}/.gif`, `Could not import .gif from the inbox: cannot import "${INBOX}/.gif": the file name has no extension`],
      [`${INBOX}/paper.gif`, "Could not import paper.gif from the inbox: not an image"],
    ]);
    expect(fake.announced).toEqual(["Imported 1 from the inbox"]);
    expect(inbox.isReady).toBe(true);
    expect(fake.watchStarts).toBe(2);
    expect(fake.report).not.toBeNull();
  });

  it("waits for a file still being written when the scan meets it", async () => {
    fake.writeSlowly(`${INBOX}/slow.gif`, 10, 500);

    await run(inbox.setEnabled(true));
    await settle();

    expect(fake.importedContents()).toEqual(["0123456789"]);
    expect(fake.inboxPaths()).toEqual([]);
  });

  it("does not start the watch when the setting was turned off during the scan", async () => {
    fake.write(`${INBOX}/a.gif`, "A");
    vi.advanceTimersByTime(INBOX_DELAY_MS);
    const scan = inbox.setEnabled(true);
    await run(inbox.setEnabled(false));
    await run(scan);

    expect(fake.importedContents()).toEqual(["A"]);
    expect(inbox.isReady).toBe(false);
    expect(fake.watchStarts).toBe(0);
  });
});

describe("watch and worker", () => {
  async function ready(): Promise<void> {
    await run(inbox.setEnabled(true));
    await settle();
    expect(fake.report).not.toBeNull();
  }

  it("imports a file reported as still changing only once it is whole, and exactly once", async () => {
    await ready();
    const path = `${INBOX}/sub/slow.gif`;
    fake.writeSlowly(path, 10, 500); // 0 to 4.5 s
    await vi.advanceTimersByTimeAsync(INBOX_DELAY_MS);
    fake.report!([{ path, kind: "AnyContinuous" }]);
    await vi.advanceTimersByTimeAsync(INBOX_DELAY_MS);
    fake.report!([{ path, kind: "AnyContinuous" }]);
    await vi.advanceTimersByTimeAsync(2500);
    fake.report!([{ path, kind: "Any" }]);
    await settle();

    expect(fake.imports).toEqual([path]);
    expect(fake.importedContents()).toEqual(["0123456789"]);
    expect(fake.files.has(path)).toBe(false);
    expect(fake.posted.filter((p) => p === "gif:added")).toHaveLength(1);
  });

  it("takes back a copy made while the file changed again and imports it once it is whole", async () => {
    await ready();
    const path = `${INBOX}/paused.gif`;
    fake.write(path, "first half ");
    await vi.advanceTimersByTimeAsync(INBOX_DELAY_MS);
    // The writer pauses for exactly the delay and goes on while the import runs.
    setTimeout(() => fake.write(path, "second half", true), 50);
    fake.report!([{ path, kind: "Any" }]);
    await settle();

    expect(fake.imports).toEqual([path, path]);
    expect(fake.importedContents()).toEqual(["first half second half"]);
    expect(fake.files.has(path)).toBe(false);
  });

  it("never imports one file twice across overlapping scans, the watch and the worker", async () => {
    for (const n of ["a", "b", "c"]) fake.write(`${INBOX}/${n}.gif`, n);
    vi.advanceTimersByTime(INBOX_DELAY_MS);
    // On, off and on again before the first scan is through.
    const first = inbox.setEnabled(true);
    void inbox.setEnabled(false);
    const second = inbox.setEnabled(true);
    await run(Promise.all([first, second]));
    await settle();
    expect(fake.report).not.toBeNull();
    // The watch reports the files the scans removed, and a new one twice.
    fake.write(`${INBOX}/d.gif`, "d");
    await vi.advanceTimersByTimeAsync(INBOX_DELAY_MS);
    fake.report!(["a", "b", "c", "d"].map((n) => ({ path: `${INBOX}/${n}.gif`, kind: "Any" as const })));
    fake.report!([{ path: `${INBOX}/d.gif`, kind: "Any" }]);
    await settle();

    expect(fake.imports.sort()).toEqual(["a", "b", "c", "d"].map((n) => `${INBOX}/${n}.gif`));
    expect(fake.importedContents()).toEqual(["a", "b", "c", "d"]);
    expect(fake.inboxPaths()).toEqual([]);
  });

  it("leaves a file saved again under a path it already handled for the next start-up scan", async () => {
    await ready();
    const path = `${INBOX}/again.gif`;
    fake.write(path, "one");
    await vi.advanceTimersByTimeAsync(INBOX_DELAY_MS);
    fake.report!([{ path, kind: "Any" }]);
    await settle();
    fake.write(path, "two");
    await vi.advanceTimersByTimeAsync(INBOX_DELAY_MS);
    fake.report!([{ path, kind: "Any" }]);
    await settle();
    expect(fake.importedContents()).toEqual(["one"]);
    expect(fake.files.get(path)?.data).toBe("two");

    await run(inbox.setEnabled(false));
    await run(inbox.setEnabled(true));
    await settle();
    expect(fake.importedContents()).toEqual(["one", "two"]);
  });

  it("waits for a file held open for writing however long it stays quiet, and imports it whole once closed", async () => {
    await ready();
    const path = `${INBOX}/held.gif`;
    // Pauses longer than the quiet delay between the parts.
    fake.writeHeld(path, ["one ", "two ", "three"], 3 * INBOX_DELAY_MS);
    fake.write(`${INBOX}/other.gif`, "other");
    await vi.advanceTimersByTimeAsync(INBOX_DELAY_MS);
    fake.report!([
      { path, kind: "Any" },
      { path: `${INBOX}/other.gif`, kind: "Any" },
    ]);
    await vi.advanceTimersByTimeAsync(4 * INBOX_DELAY_MS);
    // The file behind it did not wait; the held one is neither copied nor removed.
    expect(fake.importedContents()).toEqual(["other"]);
    expect(fake.files.get(path)?.data).toBe("one two ");
    await settle();

    expect(fake.importedContents()).toEqual(["one two three", "other"]);
    expect(fake.inboxPaths()).toEqual([]);
    expect(fake.notified).toEqual([]);
    expect(fake.posted.filter((p) => p === "gif:added")).toHaveLength(2);
  });

  it("takes the copy back when the file is opened for writing again before its removal", async () => {
    await ready();
    const path = `${INBOX}/reopened.gif`;
    fake.write(path, "old");
    await vi.advanceTimersByTimeAsync(INBOX_DELAY_MS);
    // Opened for writing while the copy is being made, written and closed later.
    setTimeout(() => fake.held.add(path), 50);
    setTimeout(() => {
      fake.write(path, "new");
      fake.held.delete(path);
    }, 3 * INBOX_DELAY_MS);
    fake.report!([{ path, kind: "Any" }]);
    await settle();

    expect(fake.importedContents()).toEqual(["new"]);
    expect(fake.inboxPaths()).toEqual([]);
    expect(fake.journal.size).toBe(0);
  });

  it("goes on with the queue after a failure, names it once, and keeps non-images untouched", async () => {
    await ready();
    fake.mkdir(`${INBOX}/broken.gif`);
    fake.write(`${INBOX}/fine.jpeg`, "J");
    fake.write(`${INBOX}/readme.md`, "r");
    await vi.advanceTimersByTimeAsync(INBOX_DELAY_MS);
    fake.report!(["broken.gif", "readme.md", "fine.jpeg"].map((n) => ({ path: `${INBOX}/${n}`, kind: "Any" as const })));
    fake.report!([{ path: `${INBOX}/broken.gif`, kind: "Any" }]);
    await settle();

    expect(fake.importedContents()).toEqual(["J"]);
    expect(fake.inboxPaths()).toEqual([`${INBOX}/broken.gif`, `${INBOX}/readme.md`]);
    expect(fake.notified.map(([, text]) => text)).toEqual([
      `Could not import broken.gif from the inbox: source is a folder, not a file: "${INBOX}/broken.gif"`,
    ]);
    expect(fake.imports).not.toContain(`${INBOX}/readme.md`);
  });

  it("keeps an imported file it could not remove, says so, and still announces the entry", async () => {
    await ready();
    const path = `${INBOX}/locked.gif`;
    fake.write(path, "L");
    fake.failRemoval.add(path);
    await vi.advanceTimersByTimeAsync(INBOX_DELAY_MS);
    fake.report!([{ path, kind: "Any" }]);
    await settle();

    expect(fake.importedContents()).toEqual(["L"]);
    expect(fake.files.has(path)).toBe(true);
    expect(fake.posted).toContain("gif:added");
    expect(fake.notified.map(([, text]) => text)).toEqual([
      `Imported locked.gif from the inbox but could not remove it there: could not remove ${path}: Permission denied`,
    ]);
  });

  it("finds files saved between the scan's listing and the watch's start", async () => {
    let release!: () => void;
    fake.holdWatchStart = new Promise((r) => (release = r));
    await run(inbox.setEnabled(true));
    fake.write(`${INBOX}/gap.gif`, "gap");
    release();
    await settle();

    expect(fake.importedContents()).toEqual(["gap"]);
  });

  it("stops the watch when turned off, also one whose start is still under way", async () => {
    await ready();
    await run(inbox.setEnabled(false));
    expect(fake.watchStops).toBe(1);
    expect(fake.logged.at(-1)).toEqual(["Stopping inbox watch."]);

    let release!: () => void;
    fake.holdWatchStart = new Promise((r) => (release = r));
    await run(inbox.setEnabled(true));
    await run(inbox.setEnabled(false));
    expect(fake.watchStops).toBe(1);
    release();
    await settle();
    expect(fake.watchStops).toBe(2);
    expect(fake.report).toBeNull();
    // Turning off with nothing running logs nothing.
    const logged = fake.logged.length;
    await run(inbox.setEnabled(false));
    expect(fake.logged.length).toBe(logged);
  });
});

describe("settling what the last run left in the journal", () => {
  // The state a crash left: a journal record, and what of the import had
  // happened (start-up recovery has given a whole copy its row by then).
  function crashed(name: string, { row, data = name }: { row: boolean; data?: string }): string {
    const path = `${INBOX}/${name}`;
    fake.write(path, data);
    const uuid = `crashed-${name}`;
    fake.journal.set(uuid, { uuid, extension: "gif", source: path, givenUp: false, data, mtimeMs: fake.files.get(path)!.mtimeMs });
    if (row) fake.library.set(uuid, data);
    return path;
  }

  it.each([
    { name: "imported, then cut off before the removal", row: true, changedTo: undefined, library: ["A"], imports: 0 },
    { name: "cut off before anything was copied", row: false, changedTo: undefined, library: ["A"], imports: 1 },
    { name: "imported, then saved anew before the start", row: true, changedTo: "B", library: ["A", "B"], imports: 1 },
  ])("$name: the file is in the library once and leaves the inbox", async ({ row, changedTo, library, imports }) => {
    const path = crashed("a.gif", { row, data: "A" });
    if (changedTo) fake.write(path, changedTo);
    vi.advanceTimersByTime(INBOX_DELAY_MS);

    await run(inbox.setEnabled(true));
    await settle();

    expect(fake.importedContents()).toEqual(library);
    expect(fake.imports).toHaveLength(imports);
    expect(fake.inboxPaths()).toEqual([]);
    expect(fake.journal.size).toBe(0);
    expect(fake.notified).toEqual([]);
  });

  it("asks the library about all the records at once", async () => {
    crashed("a.gif", { row: true });
    crashed("b.gif", { row: false });
    crashed("c.gif", { row: true });
    vi.advanceTimersByTime(INBOX_DELAY_MS);

    await run(inbox.setEnabled(true));
    await settle();

    expect(fake.knownLookups).toEqual([["crashed-a.gif", "crashed-b.gif", "crashed-c.gif"]]);
    expect(fake.imports).toEqual([`${INBOX}/b.gif`]);
    expect(fake.importedContents()).toEqual(["a.gif", "b.gif", "c.gif"]);
    expect(fake.inboxPaths()).toEqual([]);
  });

  it("removes an imported file below a folder of the inbox, which the scan does not list", async () => {
    fake.mkdir(`${INBOX}/sub`);
    crashed("sub/deep.gif", { row: true });
    vi.advanceTimersByTime(INBOX_DELAY_MS);

    await run(inbox.setEnabled(true));
    await settle();

    expect(fake.imports).toEqual([]);
    expect(fake.inboxPaths()).toEqual([`${INBOX}/sub`]);
  });

  it("waits for a writer that holds the file before removing it, without importing it again", async () => {
    const path = crashed("held.gif", { row: true });
    fake.held.add(path);
    vi.advanceTimersByTime(INBOX_DELAY_MS);

    const scan = inbox.setEnabled(true);
    await vi.advanceTimersByTimeAsync(3 * INBOX_DELAY_MS);
    await scan;
    // The scan did not wait for it: the watch runs.
    expect(inbox.isReady).toBe(true);
    expect(fake.files.has(path)).toBe(true);
    fake.held.delete(path);
    await settle();

    expect(fake.imports).toEqual([]);
    expect(fake.inboxPaths()).toEqual([]);
    expect(fake.importedContents()).toEqual(["held.gif"]);
  });

  it("does not import an owed file again when the setting turns off and on while the journal is read", async () => {
    const path = crashed("a.gif", { row: true, data: "A" });
    vi.advanceTimersByTime(INBOX_DELAY_MS);
    let release!: () => void;
    fake.holdJournal = new Promise((r) => (release = r));

    const first = inbox.setEnabled(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.journalReads).toBe(1);
    await inbox.setEnabled(false);
    const second = inbox.setEnabled(true);
    await vi.advanceTimersByTimeAsync(0);
    release();
    await run(Promise.all([first, second]));
    await settle();

    expect(fake.imports).toEqual([]);
    expect(fake.importedContents()).toEqual(["A"]);
    expect(fake.files.has(path)).toBe(false);
    expect(fake.journal.size).toBe(0);
    expect(fake.journalReads).toBe(1);
  });

  it("leaves a given-up copy to the recovery and settles the journal only once per window", async () => {
    fake.journal.set("given-up", { uuid: "given-up", extension: "gif", givenUp: true, data: "", mtimeMs: 0 });
    vi.advanceTimersByTime(INBOX_DELAY_MS);
    await run(inbox.setEnabled(true));
    await run(inbox.setEnabled(false));
    await run(inbox.setEnabled(true));
    await settle();

    expect([...fake.journal.keys()]).toEqual(["given-up"]);
    expect(fake.journalReads).toBe(1);
  });
});

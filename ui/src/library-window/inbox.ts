// Inbox automation: image files saved into the data directory's inbox folder
// are imported and then removed from it. A start-up scan takes what lies there
// when the automation turns on; a debounced watch of the folder (and its
// subfolders) takes what arrives later.
//
// Four rules hold it together:
// - A file is imported only once it has stopped changing (size and
//   modification time the same across the delay) and no other program has it
//   open for writing (the host asks the system, before the copy and again
//   before the removal), and removed from the inbox only when it is still the
//   file copied (same size and modification time): software that is still
//   writing a file must never lose it to a half copy. A file held open is
//   waited for on its own, so the files behind it need not wait.
// - Exactly once across a crash too: the host journals each inbox import
//   before its copy lands. The first scan settles what a crash left: an
//   import whose row exists only owes the removal from the inbox; one that
//   left no row (start-up recovery has adopted any whole copy by then) is
//   forgotten and the file imported anew.
// - One file that cannot be imported is logged, named once in a notification
//   (not again at the next scan) and left where it is; everything else goes
//   on. What was imported is told in one quiet notification per batch (a
//   scan, a drain of the watch's reports), not one per file.
// - One in-flight set, keyed by path and checked before any import starts,
//   is shared by the scans, the watch and the worker, so no file is imported
//   twice. A path the worker has taken once is not taken again while the
//   window lives; a file saved again under it waits for the next start-up scan.
import { HELD_OPEN } from "../library/import-step";
import type { ImportAnswer } from "../library/repository";
import type { ImportJournalRecord, InboxFinishState } from "../shell/commands";
import type { DirEntry, FileStat } from "../shell/fs";
import type { WatchRecord } from "../shell/watch";

/** How long a path must stay unchanged before it counts as saved. */
export const INBOX_DELAY_MS = 2000;

export const ACCEPTED_EXTENSIONS: readonly string[] = ["gif", "jpg", "jpeg", "png", "webp"];

// An import whose copy turns out to differ from the settled file (it was
// written to again meanwhile) is undone and tried again, at most this often.
const MAX_ATTEMPTS = 3;

/**
 * The text after the last "." of the whole path (the whole path when it has
 * none), lower-cased, is one of the accepted extensions. A "." in a folder
 * name is no extension: what follows it holds a "/".
 */
export function passesExtensionTest(path: string): boolean {
  const dot = path.lastIndexOf(".");
  const extension = (dot < 0 ? path : path.slice(dot + 1)).toLowerCase();
  return ACCEPTED_EXTENSIONS.includes(extension);
}

function fileName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

function reasonOf(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// The file is in the library, but still in the inbox too.
class NotRemoved extends Error {
  constructor(failure: unknown) {
    super(reasonOf(failure));
  }
}

const unchanged = (a: FileStat, b: FileStat) => a.size === b.size && a.mtimeMs === b.mtimeMs;

/** What the automation needs from the window; tests hand in their own. */
export interface InboxDeps<Imported extends { uuid: string; duplicateOf?: unknown } = ImportAnswer> {
  delayMs: number;
  /** The inbox folder's direct entries, in the file system's order. */
  list(): Promise<DirEntry[]>;
  /** null when nothing is at the path any more. */
  stat(path: string): Promise<FileStat | null>;
  /** The import step: copy into the library and add the row; HELD_OPEN (nothing copied) while another program writes the file. */
  importFile(path: string): Promise<Imported | typeof HELD_OPEN>;
  /** Removes the inbox file an import copied if it is still that file and nobody writes it; settles the import's record. */
  finish(uuid: string): Promise<InboxFinishState>;
  /** Takes an import back out of the library (row, files and record). */
  discard(imported: Imported): Promise<void>;
  /** The records of inbox imports that the last run left unsettled. */
  journal(): Promise<ImportJournalRecord[]>;
  /** Which of the given UUIDs have a row. */
  knownEntries(uuids: string[]): Promise<Set<string>>;
  /** Settles a record whose import left no entry, removing any copy. */
  forget(record: ImportJournalRecord): Promise<void>;
  /** Starts the debounced, recursive watch of the inbox; answers its stop. */
  watch(onReport: (records: WatchRecord[]) => void): Promise<() => void>;
  post(type: "gif:added" | "inbox:work"): void;
  /** Shows a failure; key identifies it (one notification per key). */
  notify(key: string, text: string): void;
  /** Says quietly what a batch imported. */
  announce(text: string): void;
  log: Pick<Console, "log" | "error">;
  sleep(ms: number): Promise<void>;
  now(): number;
}

interface RunningWatch {
  stop: (() => void) | null;
  cancelled: boolean;
}

export class InboxAutomation<Imported extends { uuid: string; duplicateOf?: unknown } = ImportAnswer> {
  /** Paths reported by the watch that wait for the worker, first in first out. */
  readonly queue: WatchRecord[] = [];
  /** Every path the worker has taken from the queue; never emptied. */
  readonly handled = new Set<string>();
  /** Paths being settled, imported or removed right now, by anyone. */
  readonly inFlight = new Set<string>();

  private enabled = false;
  private ready = false;
  private watch: RunningWatch | null = null;
  private disposed = false;
  private readonly named = new Set<string>();
  // Files imported since the last announcement.
  private importedSinceTold = 0;
  // Paths the scan that made the inbox ready went through (imported or not).
  private scanned = new Set<string>();
  // Inbox files imported before the last exit whose removal is still owed, by path.
  private readonly owed = new Map<string, ImportJournalRecord>();
  // Kept, not a flag: a scan that starts while the first still reads the
  // journal must wait for the owed files to be known, or it imports them again.
  private journalSettling?: Promise<void>;

  constructor(private readonly deps: InboxDeps<Imported>) {}

  /** Follows the setting: every change runs a start-up scan. */
  setEnabled(on: boolean): Promise<void> {
    this.enabled = on;
    return this.scan();
  }

  get isReady(): boolean {
    return this.ready;
  }

  /** The window is going away: the watch stops, running work ends at its next step. */
  dispose(): void {
    this.disposed = true;
    this.setReady(false);
  }

  /** The start-up scan: imports the images lying directly in the inbox, then lets the watch start. */
  async scan(): Promise<void> {
    const { log } = this.deps;
    if (!this.enabled) {
      this.setReady(false);
      return;
    }
    log.log("Inbox startup...");
    let entries: DirEntry[];
    try {
      entries = await this.deps.list();
    } catch (e) {
      // Without the listing nothing can be trusted to have been seen; the
      // watch stays off until the next scan.
      log.error(e);
      this.deps.notify("inbox", `Could not read the inbox: ${reasonOf(e)}`);
      return;
    }
    const scanned = new Set<string>();
    const first = !this.journalSettling;
    await (this.journalSettling ??= this.settleJournal());
    if (first) {
      for (const source of [...this.owed.keys()]) {
        if (this.disposed) return;
        scanned.add(source);
        await this.handle(source, false);
      }
    }
    for (const entry of entries) {
      if (this.disposed) return;
      if (!passesExtensionTest(entry.path)) continue;
      log.log("Inbox Entry", entry);
      scanned.add(entry.path);
      await this.handle(entry.path, false);
    }
    this.tell();
    log.log("Inbox startup complete!");
    if (this.enabled && !this.disposed) {
      this.scanned = scanned;
      this.setReady(true);
    }
  }

  /** The worker: takes the queued paths one by one; started by every "inbox:work". */
  async drain(): Promise<void> {
    while (this.queue.length > 0 && !this.disposed) {
      const { path, kind } = this.queue.shift()!;
      if (!path || this.handled.has(path)) continue;
      this.handled.add(path);
      if (!passesExtensionTest(path)) continue;
      if (kind === "AnyContinuous") {
        // Still being written: it is waited for on its own, so the paths
        // behind it need not wait too.
        void this.handle(path, true);
        continue;
      }
      await this.handle(path, false);
    }
    this.tell();
  }

  /** One notification for what the batch that just ended imported, if anything. */
  private tell(): void {
    if (this.importedSinceTold === 0) return;
    const n = this.importedSinceTold;
    this.importedSinceTold = 0;
    this.deps.announce(`Imported ${n} from the inbox`);
  }

  // What the last run left in the journal, once per window: imports of this
  // window's own are not in it yet.
  private async settleJournal(): Promise<void> {
    const { deps } = this;
    let records: ImportJournalRecord[];
    try {
      records = await deps.journal();
    } catch (e) {
      deps.log.error(e);
      return;
    }
    const open = records.filter((record) => !record.givenUp && record.source);
    let known: Set<string>;
    try {
      known = await deps.knownEntries(open.map((record) => record.uuid));
    } catch (e) {
      deps.log.error(e);
      return;
    }
    for (const record of open) {
      try {
        if (known.has(record.uuid)) this.owed.set(record.source!, record);
        else await deps.forget(record);
      } catch (e) {
        deps.log.error(e);
      }
    }
  }

  private setReady(ready: boolean): void {
    if (ready === this.ready) return;
    this.ready = ready;
    if (ready) void this.startWatch();
    else this.stopWatch();
  }

  private async startWatch(): Promise<void> {
    const { log } = this.deps;
    log.log("Starting inbox watch...");
    const running: RunningWatch = { stop: null, cancelled: false };
    this.watch = running;
    try {
      const stop = await this.deps.watch((records) => {
        if (running.cancelled) return;
        // As text, so the log keeps the report as it came.
        log.log("Inbox change", JSON.stringify(records));
        this.queue.push(...records);
        this.deps.post("inbox:work");
      });
      if (running.cancelled) {
        stop();
        return;
      }
      running.stop = stop;
    } catch (e) {
      // The flag stays up: a new attempt comes when the setting turns the
      // automation off and on again.
      log.error(e);
      if (this.watch === running) this.watch = null;
      return;
    }
    await this.catchUp();
  }

  // Files saved after the scan listed the folder and before the watch was in
  // place produced no report; one more look at the folder finds them.
  private async catchUp(): Promise<void> {
    let entries: DirEntry[];
    try {
      entries = await this.deps.list();
    } catch (e) {
      this.deps.log.error(e);
      return;
    }
    let queued = false;
    for (const entry of entries) {
      const path = entry.path;
      if (!passesExtensionTest(path) || this.scanned.has(path) || this.handled.has(path) || this.inFlight.has(path)) continue;
      this.queue.push({ path, kind: "Any" });
      queued = true;
    }
    if (queued) this.deps.post("inbox:work");
  }

  private stopWatch(): void {
    const running = this.watch;
    if (!running) return;
    this.watch = null;
    this.deps.log.log("Stopping inbox watch.");
    running.cancelled = true;
    running.stop?.();
  }

  /** Imports one path once it has settled; never rejects. */
  private async handle(path: string, changing: boolean): Promise<void> {
    if (this.inFlight.has(path)) return;
    this.inFlight.add(path);
    let waiting = false;
    try {
      waiting = (await this.importSettled(path, changing)) === HELD_OPEN;
      // Another program still writes it: waited for on its own, still in flight.
      if (waiting) void this.waitForWriter(path);
    } catch (e) {
      this.failed(path, e);
    } finally {
      if (!waiting) this.inFlight.delete(path);
    }
  }

  private async waitForWriter(path: string): Promise<void> {
    try {
      for (;;) {
        await this.deps.sleep(this.deps.delayMs);
        if (this.disposed) return;
        if ((await this.importSettled(path, false)) !== HELD_OPEN) return;
      }
    } catch (e) {
      this.failed(path, e);
    } finally {
      this.inFlight.delete(path);
      this.tell();
    }
  }

  // HELD_OPEN when another program has the file open for writing.
  private async importSettled(path: string, changing: boolean): Promise<typeof HELD_OPEN | undefined> {
    const { deps } = this;
    const owed = this.owed.get(path);
    if (owed) {
      const state = await this.finish(owed.uuid);
      if (state === "held") return HELD_OPEN;
      this.owed.delete(path);
      if (state !== "changed") return;
      // Written anew since that import: a new file, imported below.
      changing = true;
    }
    for (let attempt = 1; ; attempt++) {
      const settled = await this.settle(path, changing || attempt > 1);
      if (!settled) return; // gone: a temporary name renamed away, or taken by another run
      const imported = await deps.importFile(path);
      if (imported === HELD_OPEN) return HELD_OPEN;
      const state = await this.finish(imported.uuid);
      if (state === "removed" || state === "gone") {
        // Content the library already held was not imported: it is named on its own.
        if (!imported.duplicateOf) this.importedSinceTold++;
        return;
      }
      // Written to, or opened for writing, since it was copied: the copy may
      // hold half a file.
      await deps.discard(imported);
      if (state === "held") return HELD_OPEN;
      if (attempt === MAX_ATTEMPTS) throw new Error("the file kept changing while it was being imported");
    }
  }

  // The removal from the inbox of a file that is in the library; the entry is
  // announced unless it is to be taken back.
  private async finish(uuid: string): Promise<InboxFinishState> {
    let state: InboxFinishState;
    try {
      state = await this.deps.finish(uuid);
    } catch (e) {
      this.deps.post("gif:added");
      throw new NotRemoved(e ?? "failed");
    }
    if (state === "unknown") {
      this.deps.post("gif:added");
      throw new NotRemoved("its import was not on record");
    }
    if (state === "removed" || state === "gone") this.deps.post("gif:added");
    return state;
  }

  /**
   * Waits until the file's size and modification time stay the same across
   * the delay; answers its state then, or null once it is gone. A file last
   * modified a delay or more ago counts as settled at once, unless it is known
   * to be changing.
   */
  private async settle(path: string, changing: boolean): Promise<FileStat | null> {
    const { deps } = this;
    let before = await deps.stat(path);
    if (!before) return null;
    if (!changing && deps.now() - before.mtimeMs >= deps.delayMs) return before;
    for (;;) {
      await deps.sleep(deps.delayMs);
      if (this.disposed) return null;
      const after = await deps.stat(path);
      if (!after || unchanged(before, after)) return after;
      before = after;
    }
  }

  private failed(path: string, e: unknown): void {
    this.deps.log.error("Could not import from the inbox:", path, e);
    if (this.named.has(path)) return;
    this.named.add(path);
    const text =
      e instanceof NotRemoved
        ? `Imported ${fileName(path)} from the inbox but could not remove it there: ${e.message}`
        : `Could not import ${fileName(path)} from the inbox: ${reasonOf(e)}`;
    this.deps.notify(path, text);
  }
}

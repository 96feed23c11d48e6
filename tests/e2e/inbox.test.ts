// Inbox automation in the real app: files saved into the inbox by another
// process are imported once each, whole, and removed from it; what is not an
// image, or cannot be imported, stays.
import { afterEach, describe, expect, it } from "vitest";
import { spawn } from "node:child_process";
import { createHash, randomBytes, randomUUID } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { RunningApp, identifier, repoRoot, sleep, waitUntil, type Page } from "../harness/app";
import { tinyGif } from "../harness/images";

const started: RunningApp[] = [];
const homes: string[] = [];
afterEach(async () => {
  for (const a of started.splice(0)) await a.stop({ keepHome: true });
  for (const h of homes.splice(0)) rmSync(h, { recursive: true, force: true });
});

interface Library {
  home: string;
  /** The data directory (the default one), with its trailing "/". */
  dir: string;
  inbox: string;
}

/** A home whose settings switch inbox automation on; prepare may fill the inbox first. */
function newLibrary(prepare?: (inbox: string) => void, enableInbox = true): Library {
  const home = realpathSync(mkdtempSync(join(tmpdir(), "kivara-home-")));
  homes.push(home);
  const dir = join(home, ".local/share", identifier) + "/";
  const inbox = dir + "inbox";
  mkdirSync(inbox, { recursive: true });
  writeFileSync(dir + ".settings", JSON.stringify({ "enable-inbox": enableInbox }));
  prepare?.(inbox);
  return { home, dir, inbox };
}

async function start(lib: Library): Promise<{ app: RunningApp; main: Page }> {
  const app = await RunningApp.start({ home: lib.home });
  started.push(app);
  const main = await app.page("main");
  await main.waitFor(`!!document.querySelector('[data-testid="counts"]')`, 40000);
  return { app, main };
}

async function rows(main: Page, lib: Library): Promise<{ uuid: string; extension: string }[]> {
  const r = await main.invoke("plugin:sql|select", {
    db: `sqlite:${lib.dir}kivara.db`,
    query: "SELECT uuid, extension FROM library ORDER BY uuid",
    values: [],
  });
  if (!r.ok) throw new Error(String(r.value));
  return r.value as { uuid: string; extension: string }[];
}

/** Every file and folder below dir, as paths relative to it. */
function walk(dir: string): string[] {
  const out: string[] = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    out.push(relative(dir, p) + (e.isDirectory() ? "/" : ""));
    if (e.isDirectory()) out.push(...walk(p).map((x) => join(e.name, x)));
  }
  return out.sort();
}

const sha256 = (b: Buffer) => createHash("sha256").update(b).digest("hex");

/** A valid GIF whose comment block makes it unique, of about `size` bytes. */
function uniqueGif(size: number): Buffer {
  const payload = randomBytes(size);
  const blocks: Buffer[] = [Buffer.from([0x21, 0xfe])];
  for (let i = 0; i < payload.length; i += 255) {
    const part = payload.subarray(i, i + 255);
    blocks.push(Buffer.from([part.length]), part);
  }
  blocks.push(Buffer.from([0]));
  return Buffer.concat([tinyGif.subarray(0, -1), ...blocks, tinyGif.subarray(-1)]);
}

/** The library's copies, by content hash, and their count per hash. */
function libraryHashes(lib: Library): Map<string, number> {
  const counts = new Map<string, number>();
  for (const name of readdirSync(lib.dir + "lib")) {
    const h = sha256(readFileSync(join(lib.dir, "lib", name)));
    counts.set(h, (counts.get(h) ?? 0) + 1);
  }
  return counts;
}

const toasts = (main: Page) =>
  main.evaluate<string[]>(`[...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent)`);

/**
 * Waits until the inbox watch runs: only the watch imports files in folders
 * made after it started, so a probe saved into a fresh folder vanishes once
 * it does. Answers the hashes of all probes written; those that vanished are
 * in the library, the others (written before the watch ran) are not.
 */
async function watchRunning(lib: Library): Promise<Set<string>> {
  const probes = new Set<string>();
  await waitUntil(
    "the inbox watch",
    async () => {
      const folder = join(lib.inbox, `probe-${probes.size}`);
      mkdirSync(folder);
      const probe = uniqueGif(64);
      probes.add(sha256(probe));
      writeFileSync(join(folder, "probe.gif"), probe);
      const gone = await waitUntil("the probe", () => !existsSync(join(folder, "probe.gif")), 8000).then(
        () => true,
        () => false,
      );
      rmSync(folder, { recursive: true, force: true });
      return gone;
    },
    60000,
    0,
  );
  return probes;
}

describe("inbox automation", () => {
  it("at start imports the images lying in the inbox, names each file it cannot import once, and still watches", async () => {
    const bPng = uniqueGif(10);
    const lib = newLibrary((inbox) => {
      writeFileSync(join(inbox, "a.gif"), tinyGif);
      writeFileSync(join(inbox, "b.PNG"), bPng);
      writeFileSync(join(inbox, "notes.txt"), "not an image");
      mkdirSync(join(inbox, "x.gif"));
      writeFileSync(join(inbox, ".gif"), tinyGif);
      mkdirSync(join(inbox, "older"));
      writeFileSync(join(inbox, "older", "inside.gif"), tinyGif);
    });
    const { main } = await start(lib);

    await waitUntil("the start-up scan", () => !existsSync(join(lib.inbox, "a.gif")) && !existsSync(join(lib.inbox, "b.PNG")), 30000);
    await waitUntil("the failure notifications", async () => (await toasts(main)).length >= 2, 20000);
    // Files inside folders are not the start-up scan's business.
    expect(walk(lib.inbox)).toEqual([".gif", "notes.txt", "older/", "older/inside.gif", "x.gif/"]);
    expect((await rows(main, lib)).map((r) => r.extension).sort()).toEqual(["gif", "png"]);
    const shown = await toasts(main);
    expect(shown.filter((t) => t.startsWith("Could not import x.gif from the inbox: "))).toHaveLength(1);
    expect(shown.filter((t) => t.startsWith("Could not import .gif from the inbox: "))).toHaveLength(1);

    // The bad files did not keep the watch from starting.
    const probes = await watchRunning(lib);
    const later = uniqueGif(100);
    writeFileSync(join(lib.inbox, "later.gif"), later);
    await waitUntil("the file saved later", () => !existsSync(join(lib.inbox, "later.gif")), 20000);
    const inLibrary = libraryHashes(lib);
    expect([...inLibrary.keys()].filter((h) => !probes.has(h)).sort()).toEqual([sha256(tinyGif), sha256(bPng), sha256(later)].sort());
    expect([...inLibrary.values()].every((n) => n === 1)).toBe(true);
    expect(await rows(main, lib)).toHaveLength(inLibrary.size);
    expect(walk(lib.inbox)).toEqual([".gif", "notes.txt", "older/", "older/inside.gif", "x.gif/"]);

    // Turned off in the settings: the watch stops and new files stay.
    await main.withContext(`(v) => typeof v.setEnableInbox === "function"`, `(v) => v.setEnableInbox(false)`);
    await waitUntil("the watch to stop", () => main.console.some((c) => c.text === "Stopping inbox watch."), 10000);
    mkdirSync(join(lib.inbox, "after-off"));
    writeFileSync(join(lib.inbox, "after-off", "stays.gif"), tinyGif);
    writeFileSync(join(lib.inbox, "stays.gif"), tinyGif);
    await sleep(5000);
    expect(existsSync(join(lib.inbox, "stays.gif"))).toBe(true);
    expect(existsSync(join(lib.inbox, "after-off", "stays.gif"))).toBe(true);
  }, 180_000);

  it("imports 300 files saved by another process exactly once and whole, slow writers and new folders included", async () => {
    const lib = newLibrary();
    const { main } = await start(lib);
    const probes = await watchRunning(lib);

    // 300 images: most at once, some in waves, some into folders made on the
    // way, some written in ten chunks over 5 s; and files that are no images.
    const plan: { path: string; bytes: string; afterMs?: number; chunks?: number; everyMs?: number }[] = [];
    const exts = ["gif", "GIF", "png", "jpg", "jpeg"];
    for (let i = 0; i < 300; i++) {
      const ext = exts[i % exts.length];
      let path = `f${i}.${ext}`;
      if (i % 5 === 1) path = `folder-${i % 3}/f${i}.${ext}`;
      if (i % 15 === 2) path = `deep-${i % 2}/a/b/f${i}.${ext}`;
      const slow = i % 20 === 3;
      plan.push({
        path,
        bytes: uniqueGif(slow ? 400_000 : 200 + ((i * 7919) % 60_000)).toString("base64"),
        afterMs: slow ? i * 10 : [0, 1000, 3000][i % 3],
        ...(slow ? { chunks: 10, everyMs: 500 } : {}),
      });
    }
    const others = ["notes.txt", "folder-0/readme.md", "picture.webp", "gif", "deep-0/a/data.json"];
    for (const path of others) plan.push({ path, bytes: Buffer.from(path).toString("base64") });
    const planFile = join(lib.home, "plan.json");
    writeFileSync(planFile, JSON.stringify(plan));

    const writer = spawn(process.execPath, [join(repoRoot, "tests/harness/inbox-writer.mjs"), lib.inbox, planFile], { stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    writer.stdout!.on("data", (d) => (out += d));
    const code = await new Promise<number | null>((res) => writer.on("exit", res));
    expect(code).toBe(0);
    const written = JSON.parse(out.trim().split("\n").at(-1)!) as Record<string, { size: number; sha256: string }>;
    const images = Object.entries(written).filter(([p]) => !others.includes(p));
    expect(images).toHaveLength(300);

    const imageHashes = new Set(images.map(([, w]) => w.sha256));
    const landed = () => [...libraryHashes(lib).keys()].filter((h) => imageHashes.has(h)).length;
    await waitUntil(
      "every image imported",
      () => walk(lib.inbox).every((p) => p.endsWith("/") || others.includes(p)) && landed() === 300,
      300_000,
      1000,
    ).catch(async (e) => {
      const left = walk(lib.inbox).filter((p) => !p.endsWith("/") && !others.includes(p));
      const errors = main.console.filter((c) => c.type === "error").map((c) => c.text);
      throw new Error(`${e}; ${landed()} landed; left in the inbox: ${left.join(", ")}; errors: ${errors.slice(0, 10).join(" | ")}`);
    });
    // The slow writers were seen still changing, so the wait for them to
    // settle was put to the test.
    expect(main.console.some((c) => c.text.includes('"kind":"AnyContinuous"'))).toBe(true);
    // Reports of the removed files, and anything late, have had their time.
    await sleep(6000);

    // Each file once, byte for byte as the writer wrote it; nothing else but
    // the probes, each at most once; a row for every library file.
    const inLibrary = libraryHashes(lib);
    for (const [path, { sha256: h }] of images) expect(inLibrary.get(h), path).toBe(1);
    for (const [h, n] of inLibrary) {
      expect(imageHashes.has(h) || probes.has(h)).toBe(true);
      expect(n).toBe(1);
    }
    const entries = await rows(main, lib);
    expect(readdirSync(lib.dir + "lib").sort()).toEqual(entries.map((r) => `${r.uuid}.${r.extension}`).sort());
    // The inbox keeps the files that are no images, and the folders.
    expect(walk(lib.inbox).filter((p) => !p.endsWith("/"))).toEqual([...others].sort());
  }, 420_000);

  it("imports a file another program holds open for writing only once it is closed, whole, and removes it only then", async () => {
    const lib = newLibrary();
    const { main } = await start(lib);
    const probes = await watchRunning(lib);

    // Three parts with pauses longer than the quiet delay, the file open throughout.
    const gif = uniqueGif(3000);
    const planFile = join(lib.home, "plan.json");
    writeFileSync(planFile, JSON.stringify([{ path: "held.gif", bytes: gif.toString("base64"), chunks: 3, everyMs: 3000 }]));
    const target = join(lib.inbox, "held.gif");
    const writer = spawn(process.execPath, [join(repoRoot, "tests/harness/inbox-writer.mjs"), lib.inbox, planFile], { stdio: ["ignore", "ignore", "inherit"] });
    let closed = false;
    const exited = new Promise<number | null>((res) => writer.on("exit", (code) => ((closed = true), res(code))));
    await waitUntil("the writer to start", () => existsSync(target), 10000);

    // While the writer has it open: the file stays, and nothing of it reaches the library.
    const early: string[] = [];
    while (!closed) {
      const gone = !existsSync(target);
      const copies = [...libraryHashes(lib).keys()].filter((h) => !probes.has(h));
      if (!closed && (gone || copies.length > 0)) early.push(gone ? "removed from the inbox" : `${copies.length} copy in the library`);
      await sleep(200);
    }
    expect(await exited).toBe(0);
    expect(early).toEqual([]);

    await waitUntil("the file imported and removed", () => !existsSync(target), 30000);
    await waitUntil("its row", async () => (await rows(main, lib)).length === libraryHashes(lib).size, 10000);
    const copies = [...libraryHashes(lib).entries()].filter(([h]) => !probes.has(h));
    expect(copies).toEqual([[sha256(gif), 1]]);
  }, 120_000);

  it("after a crash between an inbox import's steps, has each file once and an empty inbox at the next start", async () => {
    // The library exists, with the inbox automation off while the crash state is laid out.
    const lib = newLibrary(undefined, false);
    const first = await start(lib);
    const gifs = { rowAndCopy: uniqueGif(500), copyOnly: uniqueGif(600), nothingCopied: uniqueGif(700), givenUp: uniqueGif(800) };
    const uuids = { rowAndCopy: randomUUID(), copyOnly: randomUUID(), nothingCopied: randomUUID(), givenUp: randomUUID() };
    const r = await first.main.invoke("plugin:sql|execute", {
      db: `sqlite:${lib.dir}kivara.db`,
      query: "INSERT INTO library (uuid, extension) VALUES ($1, 'gif')",
      values: [uuids.rowAndCopy],
    });
    expect(r.ok).toBe(true);
    await first.app.stop({ keepHome: true });
    started.splice(started.indexOf(first.app), 1);

    // What the host's journal holds at the moment of a kill -9: each record
    // made before its copy landed, with the stamp of the bytes copied.
    const journal: object[] = [];
    const record = (name: keyof typeof gifs, inbox: boolean, givenUp = false) => {
      const source = join(lib.inbox, `${name}.gif`);
      if (inbox) writeFileSync(source, gifs[name]);
      const st = inbox ? statSync(source, { bigint: true }) : null;
      journal.push({
        uuid: uuids[name],
        extension: "gif",
        ...(inbox ? { source } : {}),
        size: gifs[name].length,
        mtimeSec: st ? Number(st.mtimeNs / 1_000_000_000n) : 0,
        mtimeNsec: st ? Number(st.mtimeNs % 1_000_000_000n) : 0,
        ...(givenUp ? { givenUp } : {}),
      });
    };
    record("rowAndCopy", true);
    writeFileSync(join(lib.dir, "lib", `${uuids.rowAndCopy}.gif`), gifs.rowAndCopy);
    record("copyOnly", true);
    writeFileSync(join(lib.dir, "lib", `${uuids.copyOnly}.gif`), gifs.copyOnly);
    record("nothingCopied", true);
    // Its row could not be written, nor its copy removed: the person was told it failed.
    record("givenUp", false, true);
    writeFileSync(join(lib.dir, "lib", `${uuids.givenUp}.gif`), gifs.givenUp);
    writeFileSync(join(lib.dir, ".import-journal"), JSON.stringify(journal));
    writeFileSync(lib.dir + ".settings", JSON.stringify({ "enable-inbox": true }));

    const { main } = await start(lib);
    await waitUntil("the inbox emptied", () => walk(lib.inbox).length === 0, 60000);
    await waitUntil("the journal settled", () => !existsSync(join(lib.dir, ".import-journal")), 30000);
    await waitUntil("a row for every library file", async () => (await rows(main, lib)).length === readdirSync(lib.dir + "lib").length, 10000);

    const inLibrary = libraryHashes(lib);
    expect(new Map([...inLibrary].sort())).toEqual(
      new Map([[sha256(gifs.rowAndCopy), 1], [sha256(gifs.copyOnly), 1], [sha256(gifs.nothingCopied), 1]].sort() as [string, number][]),
    );
    const entries = await rows(main, lib);
    expect(entries).toHaveLength(3);
    expect(entries.map((e) => e.uuid)).toEqual(expect.arrayContaining([uuids.rowAndCopy, uuids.copyOnly]));
    expect(entries.map((e) => e.uuid)).not.toContain(uuids.givenUp);
  }, 180_000);
});

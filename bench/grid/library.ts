// The synthetic libraries the grid benchmark runs on, kept between runs under
// $TMPDIR/kivara-grid-bench/<rows>-<distinct>/ (made again with --fresh).
//
// A few hundred distinct images are imported by the app itself (real rows,
// real 400 px JPEG thumbnails); every other entry is a fresh UUID whose two
// files are hard links to one of those, so a million entries hold little disk.
// Their rows go in through kivara-sql-cli in large multi-row statements (the
// app's own schema and triggers, the app not running), with what makes
// queries selective as in a collector's library: `created` in bursts (many
// entries in one second, gaps between) over five years, a few hundred tags of
// very unequal use with a third of the entries untagged, descriptions from a
// vocabulary of a few thousand words with a third undescribed, two thirds
// GIFs. The newest 200 entries match none of the filters the benchmark times,
// so a filtered first page is told from the unfiltered one by its cards.
import { existsSync, linkSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { randomUUID } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { identifier } from "../../tests/harness/app";
import { colourPng } from "../../tests/harness/images";
import { importFiles, startLibraryApp, type Library } from "../../tests/harness/library";
import { SqlCli } from "./sqlcli";

export interface BenchLibrary extends Library {
  rows: number;
  /** What the timed filters use, and how many entries each matches. */
  meta: LibraryMeta;
}

export interface LibraryMeta {
  rows: number;
  distinct: number;
  filterTag: string;
  filterTagRows: number;
  searchWord: string;
  searchRows: number;
  untaggedRows: number;
  imageRows: number;
  /** Seconds the library took to build. */
  buildSeconds: number;
}

const TAGS = 300;
const WORDS = 3000;
const NEWEST_PLAIN = 200;
const YEARS = 5;

// A small deterministic generator, so two builds of one size hold the same data.
function random(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Pronounceable words without the letters a-f, so none of them is found
// inside a UUID by a trigram search.
function vocabulary(count: number, rnd: () => number, min: number): string[] {
  const onsets = ["g", "h", "j", "k", "l", "m", "n", "p", "r", "s", "t", "v", "w", "z", "st", "tr", "pl", "gr", "sn", "kl"];
  const vowels = ["i", "o", "u", "y", "io", "ou", "ui"];
  const codas = ["", "", "n", "s", "r", "m", "k", "x", "th", "ng"];
  const out = new Set<string>();
  while (out.size < count) {
    let w = "";
    for (let s = 0, n = 2 + Math.floor(rnd() * 2); s < n; s++)
      w += onsets[Math.floor(rnd() * onsets.length)] + vowels[Math.floor(rnd() * vowels.length)] + codas[Math.floor(rnd() * codas.length)];
    if (w.length >= min) out.add(w);
  }
  return [...out];
}

// A skewed pick: low indexes are common, high ones rare.
const skewed = (rnd: () => number, n: number, power: number) => Math.min(n - 1, Math.floor(n * rnd() ** power));

const pad = (n: number) => String(n).padStart(2, "0");
const sqlTime = (seconds: number) => {
  const d = new Date(seconds * 1000);
  return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())} ${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}`;
};

export function benchRoot(): string {
  return join(process.env.TMPDIR ?? tmpdir(), "kivara-grid-bench");
}

function libraryAt(rows: number, distinct: number): Library & { base: string; metaFile: string } {
  const base = join(benchRoot(), `${rows}-${distinct}`);
  const home = join(base, "home");
  const data = join(home, ".local/share", identifier) + "/";
  return { base, home, dir: data + "bench-lib/", sources: data + "sources/", metaFile: join(base, "meta.json") };
}

/** The library of `rows` entries, built first when missing (or when `fresh`). */
export async function benchLibrary(rows: number, distinctWanted: number, fresh = false): Promise<BenchLibrary> {
  const distinct = Math.min(rows, distinctWanted);
  const lib = libraryAt(rows, distinct);
  if (!fresh && existsSync(lib.metaFile)) {
    return { home: lib.home, dir: lib.dir, sources: lib.sources, rows, meta: JSON.parse(readFileSync(lib.metaFile, "utf8")) as LibraryMeta };
  }
  const meta = await build(lib, rows, distinct);
  writeFileSync(lib.metaFile, JSON.stringify(meta, null, 2));
  return { home: lib.home, dir: lib.dir, sources: lib.sources, rows, meta };
}

async function build(lib: Library & { base: string }, rows: number, distinct: number): Promise<LibraryMeta> {
  rmSync(lib.base, { recursive: true, force: true });
  for (const d of [lib.dir, lib.sources]) mkdirSync(d, { recursive: true });
  writeFileSync(join(lib.dir, "..", "spec.json"), JSON.stringify({ appDir: lib.dir }));
  const t0 = Date.now();
  const secs = () => ((Date.now() - t0) / 1000).toFixed(1);

  // The distinct images, imported by the app: its migrations make the database.
  const { app, main } = await startLibraryApp(lib);
  let imported;
  try {
    const paths = Array.from({ length: distinct }, (_, n) => {
      const p = `${lib.sources}s${n}.png`;
      writeFileSync(p, colourPng(640 + (n % 5) * 40, 480 - (n % 3) * 60, n));
      return p;
    });
    imported = await importFiles(main, lib, paths, { announce: false });
  } finally {
    await app.stop({ keepHome: true });
  }
  console.log(`[library ${rows}] imported ${distinct} distinct images in ${secs()} s`);

  const rnd = random(rows * 7919 + distinct);
  const tags = vocabulary(TAGS, rnd, 4);
  const words = vocabulary(WORDS, rnd, 5);
  const db = await SqlCli.open(lib.dir);
  try {
    // The imported entries are the oldest, before the generated span.
    const span = YEARS * 365 * 86400;
    const start = Date.UTC(2021, 0, 1) / 1000;
    await db.execute(`UPDATE library SET created = datetime(${start} - rowid * 60, 'unixepoch'), updated = created`);

    const extra = rows - distinct;
    // Per entry: the tag indexes, the description's word indexes.
    const entryTags: number[][] = new Array(extra);
    const entryWords: number[][] = new Array(extra);
    const tagUse = new Array<number>(TAGS).fill(0);
    const wordUse = new Array<number>(WORDS).fill(0);
    for (let i = 0; i < extra; i++) {
      const t: number[] = [];
      if (rnd() >= 1 / 3) for (let n = 1 + Math.floor(rnd() * 4); t.length < n; ) {
        const k = skewed(rnd, TAGS, 2.5);
        if (!t.includes(k)) t.push(k);
      }
      const w: number[] = [];
      if (rnd() >= 1 / 3) for (let n = 3 + Math.floor(rnd() * 10); w.length < n; ) w.push(skewed(rnd, WORDS, 3));
      entryTags[i] = t;
      entryWords[i] = w;
      for (const k of t) tagUse[k]++;
      for (const k of new Set(w)) wordUse[k]++;
    }
    // The timed filters: a tag on about 1% of entries, a word in about 0.5%.
    const closest = (use: number[], share: number) =>
      use.reduce((best, n, k) => (Math.abs(n - share * extra) < Math.abs(use[best] - share * extra) ? k : best), 0);
    const filterTag = tags[closest(tagUse, 0.01)];
    const searchWord = words[closest(wordUse, 0.005)];
    // The newest entries: GIFs, tagged and described, none of them matching.
    const plainTags = [...tags.keys()].filter((k) => !tags[k].includes(filterTag));
    const plainWords = [...words.keys()].filter((k) => !words[k].includes(searchWord));
    for (let i = Math.max(0, extra - NEWEST_PLAIN); i < extra; i++) {
      entryTags[i] = [plainTags[Math.floor(rnd() * plainTags.length)]];
      entryWords[i] = [plainWords[Math.floor(rnd() * plainWords.length)], plainWords[Math.floor(rnd() * plainWords.length)]];
    }

    await db.execute(`INSERT OR IGNORE INTO tags VALUES ${tags.map((_, k) => `($${k + 1})`).join(", ")}`, tags);
    let second = start;
    const meanGap = (2 * span) / Math.max(1, extra * 0.1);
    const batch = 1000;
    let inFlight: Promise<unknown>[] = [];
    const send = async (p: Promise<unknown>) => {
      inFlight.push(p);
      if (inFlight.length >= 3) {
        await Promise.all(inFlight);
        inFlight = [];
      }
    };
    let untaggedRows = 0;
    let imageRows = 0;
    // Large transactions: the full-text index then writes few large segments
    // instead of one small one per statement, and merges them less often.
    const perTransaction = 100;
    await db.execute("BEGIN");
    for (let from = 0; from < extra; from += batch) {
      if (from && (from / batch) % perTransaction === 0) {
        await send(db.execute("COMMIT"));
        await send(db.execute("BEGIN"));
      }
      const values: unknown[] = [];
      const links: unknown[] = [];
      for (let i = from; i < Math.min(extra, from + batch); i++) {
        if (rnd() >= 0.9) second += 1 + Math.floor(rnd() * meanGap);
        const uuid = randomUUID();
        const source = imported[(i + distinct) % distinct];
        const newest = i >= extra - NEWEST_PLAIN;
        const extension = newest || rnd() < 2 / 3 ? "gif" : "png";
        if (extension === "png") imageRows++;
        const tagList = entryTags[i].map((k) => tags[k]);
        if (tagList.length === 0) untaggedRows++;
        const description = entryWords[i].map((k) => words[k]).join(" ");
        values.push(uuid, description, tagList.join(" "), sqlTime(second), extension);
        for (const t of tagList) links.push(uuid, t);
        // The library file keeps the image's bytes under the entry's own extension.
        linkSync(`${lib.dir}thumbs/${source.uuid}.jpg`, `${lib.dir}thumbs/${uuid}.jpg`);
        linkSync(`${lib.dir}lib/${source.uuid}.${source.extension}`, `${lib.dir}lib/${uuid}.${extension}`);
      }
      const n = values.length / 5;
      const marks = Array.from({ length: n }, (_, r) => `($${5 * r + 1}, $${5 * r + 2}, $${5 * r + 3}, $${5 * r + 4}, $${5 * r + 4}, $${5 * r + 5})`);
      await send(db.execute(`INSERT INTO library (uuid, description, tags, created, updated, extension) VALUES ${marks.join(", ")}`, values));
      for (let l = 0; l < links.length; l += 10000) {
        const part = links.slice(l, l + 10000);
        await send(db.execute(`INSERT INTO library_tags VALUES ${Array.from({ length: part.length / 2 }, (_, r) => `($${2 * r + 1}, $${2 * r + 2})`).join(", ")}`, part));
      }
      if ((from / batch) % 100 === 99) console.log(`[library ${rows}] ${from + batch} rows in ${secs()} s`);
    }
    await Promise.all(inFlight);
    await db.execute("COMMIT");
    const filterTagRows = await db.count("SELECT COUNT(*) AS n FROM library WHERE tags LIKE $1", [`%${filterTag}%`]);
    const searchRows = await db.count(
      "SELECT COUNT(*) AS n FROM library l INNER JOIN library_fts s ON s.uuid = l.uuid WHERE library_fts MATCH $1",
      [`"${searchWord}"`],
    );
    const meta: LibraryMeta = {
      rows,
      distinct,
      filterTag,
      filterTagRows,
      searchWord,
      searchRows,
      untaggedRows: untaggedRows + distinct,
      imageRows: imageRows + distinct,
      buildSeconds: Number(secs()),
    };
    console.log(`[library ${rows}] ready in ${secs()} s: ${JSON.stringify(meta)}`);
    return meta;
  } finally {
    await db.close();
  }
}

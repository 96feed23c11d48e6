// See run.sh. Run from tests/ (for its node modules).
import { existsSync, linkSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { randomUUID } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { RunningApp, identifier, sleep, waitUntil, type Page } from "../../tests/harness/app";
import { colourPng } from "../../tests/harness/images";
import { importFiles, isDatabase, startLibraryApp, type Library } from "../../tests/harness/library";

const argv = process.argv.slice(2).filter((a) => a !== "--");
const opt = (name: string, dflt: number) => {
  const i = argv.indexOf(name);
  return i >= 0 ? Number(argv[i + 1]) : dflt;
};
const ENTRIES = opt("--entries", 100000);
const DISTINCT = opt("--distinct", 300);
const SCROLL_TO = opt("--scroll-to", 5000);

const base = join(process.env.TMPDIR ?? tmpdir(), "kivara-grid-bench");
const home = join(base, "home");
const data = join(home, ".local/share", identifier) + "/";
const lib: Library = { home, dir: data + "bench-lib/", sources: data + "sources/" };
const stamp = join(base, `ready-${ENTRIES}-${DISTINCT}`);

async function makeLibrary(): Promise<void> {
  rmSync(base, { recursive: true, force: true });
  for (const d of [lib.dir, lib.sources]) mkdirSync(d, { recursive: true });
  writeFileSync(data + "spec.json", JSON.stringify({ appDir: lib.dir }));
  const { app, main } = await startLibraryApp(lib);
  try {
    const t0 = Date.now();
    const paths = Array.from({ length: DISTINCT }, (_, n) => {
      const p = `${lib.sources}s${n}.png`;
      writeFileSync(p, colourPng(640 + (n % 5) * 40, 480 - (n % 3) * 60, n));
      return p;
    });
    const imported = await importFiles(main, lib, paths, { announce: false });
    console.log(`imported ${DISTINCT} distinct files in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
    // The other entries: fresh UUIDs whose two files are links to an imported entry's files.
    const rows: { uuid: string; extension: string }[] = [];
    for (let i = DISTINCT; i < ENTRIES; i++) {
      const from = imported[i % DISTINCT];
      const uuid = randomUUID();
      linkSync(`${lib.dir}thumbs/${from.uuid}.jpg`, `${lib.dir}thumbs/${uuid}.jpg`);
      linkSync(`${lib.dir}lib/${from.uuid}.${from.extension}`, `${lib.dir}lib/${uuid}.${from.extension}`);
      rows.push({ uuid, extension: from.extension });
    }
    // The import's own statement, many rows at a time.
    for (let i = 0; i < rows.length; i += 2000) {
      const batch = rows.slice(i, i + 2000);
      const query =
        "INSERT INTO library (uuid, extension) VALUES " + batch.map((_, k) => `($${2 * k + 1}, $${2 * k + 2})`).join(", ") + ";";
      await main.withContext(isDatabase, `(db) => db.execute(${JSON.stringify(query)}, ${JSON.stringify(batch.flatMap((r) => [r.uuid, r.extension]))})`);
    }
    console.log(`library of ${ENTRIES} entries ready in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
  } finally {
    await app.stop({ keepHome: true });
  }
  writeFileSync(stamp, "");
}

function descendants(pid: number): number[] {
  const all = readdirSync("/proc").filter((d) => /^\d+$/.test(d));
  const parent = new Map<number, number>();
  for (const p of all) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, "utf8");
      parent.set(Number(p), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      /* gone */
    }
  }
  const out = [pid];
  for (let i = 0; i < out.length; i++) for (const [c, pp] of parent) if (pp === out[i]) out.push(c);
  return out;
}

function pssMb(pid: number): number {
  let kb = 0;
  for (const p of descendants(pid)) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, "utf8"));
      if (m) kb += Number(m[1]);
    } catch {
      /* gone */
    }
  }
  return kb / 1024;
}

const pct = (xs: number[], p: number) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const loadedThumbs = (main: Page) =>
  main.evaluate<number>(`[...document.querySelectorAll('[role="gridcell"] img')].filter((i) => i.complete && i.naturalWidth > 0).length`);
const cardCount = (main: Page) => main.evaluate<number>(`document.querySelectorAll('[role="gridcell"]').length`);

async function measure(): Promise<void> {
  const spawned = Date.now();
  const app = await RunningApp.start({ home });
  try {
    const main: Page = await app.page("main", 60000);
    // The library window mounts the grid only after its start-up recovery has read every row.
    await main.waitFor(`!!document.querySelector('[role="grid"]')`, 900000);
    const mounted = Date.now() - spawned;
    await waitUntil("100 thumbnails", async () => ((await loadedThumbs(main)) >= 100 ? true : undefined), 120000, 10);
    // One more frame so the last of them has been painted.
    await main.evaluate(`new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))`);
    const firstPage = Date.now() - spawned;

    const pageTimes: number[] = [];
    let cards = await cardCount(main);
    while (cards < SCROLL_TO) {
      const t = Date.now();
      const target = cards + 100;
      // As a person scrolls: a little back, then to the end. Reports that come
      // while a page is loading are ignored, so sitting at the end may load nothing.
      await waitUntil(`${target} cards`, async () => {
        await main.evaluate(`new Promise((r) => { const a = document.querySelector('[data-testid="grid-area"]');
          a.scrollTop = Math.max(0, a.scrollHeight - a.clientHeight - 150);
          const frames = (n, f) => requestAnimationFrame(() => (n > 1 ? frames(n - 1, f) : f()));
          frames(2, () => { a.scrollTop = a.scrollHeight; frames(2, r); }); })`);
        return (await loadedThumbs(main)) >= target ? true : undefined;
      }, 60000, 10).catch(async (e) => {
        console.log(`stuck: ${await cardCount(main)} cards, ${await loadedThumbs(main)} thumbnails; last log lines:`);
        for (const c of main.console.slice(-12)) console.log(`  ${c.type} ${c.text.slice(0, 200)}`);
        throw e;
      });
      pageTimes.push(Date.now() - t);
      cards = await cardCount(main);
    }
    await sleep(1000);

    // Frame times while scrolling the loaded list from top to bottom, one step per frame.
    const frames = await main.evaluate<number[]>(`new Promise((resolve) => {
      const area = document.querySelector('[data-testid="grid-area"]');
      area.scrollTop = 0;
      const deltas = [];
      let last = performance.now();
      const step = Math.max(40, Math.ceil((area.scrollHeight - area.clientHeight) / 600));
      const tick = (now) => {
        deltas.push(now - last);
        last = now;
        area.scrollTop += step;
        if (area.scrollTop + area.clientHeight >= area.scrollHeight - 2 || deltas.length > 1200) resolve(deltas.slice(1));
        else requestAnimationFrame(tick);
      };
      requestAnimationFrame((t) => { last = t; requestAnimationFrame(tick); });
    })`);
    await sleep(2000);
    const memory = pssMb(app.proc.pid!);
    const finalCards = await cardCount(main);

    const f = (n: number) => n.toFixed(0);
    console.log(`\ngrid at ${ENTRIES} entries (${DISTINCT} distinct thumbnails), ${finalCards} cards loaded`);
    console.log(`start to first 100 thumbnails painted: ${f(firstPage)} ms   (goal 1500 ms); of which start to grid mounted ${f(mounted)} ms`);
    console.log(`further pages (${pageTimes.length}): median ${f(pct(pageTimes, 50))} ms, p95 ${f(pct(pageTimes, 95))} ms, max ${f(Math.max(...pageTimes))} ms   (goal 300 ms each)`);
    console.log(`frame time while scrolling (${frames.length} frames): p50 ${pct(frames, 50).toFixed(1)} ms, p95 ${pct(frames, 95).toFixed(1)} ms, p99 ${pct(frames, 99).toFixed(1)} ms   (goal p95 < 33 ms)`);
    console.log(`app memory, PSS of all processes after ${finalCards} cards: ${f(memory)} MB   (goal < 1024 MB)`);
    console.log(`load average: ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
  } finally {
    await app.stop({ keepHome: true });
  }
}

if (argv.includes("--fresh") || !existsSync(stamp)) await makeLibrary();
await measure();

// See run.sh. Run from tests/ (for its node modules).
import { appendFileSync, closeSync, existsSync, linkSync, openSync, readFileSync, readdirSync, rmSync, writeFileSync, writeSync } from "node:fs";
import { randomBytes, randomUUID } from "node:crypto";
import { RunningApp, sleep, waitUntil, type Page } from "../../tests/harness/app";
import { rgbPng } from "../../tests/harness/images";
import { benchLibrary, type BenchLibrary } from "./library";
import { PAGE_TOOLS } from "./page-tools";
import { SqlCli } from "./sqlcli";

const argv = process.argv.slice(2).filter((a) => a !== "--");
const opt = (name: string, dflt: number) => {
  const i = argv.indexOf(name);
  return i >= 0 ? Number(argv[i + 1]) : dflt;
};
const ROWS = opt("--rows", opt("--entries", 100000));
const DISTINCT = opt("--distinct", 300);
const SCROLL_TO = opt("--scroll-to", 5000);
const SCROLL_FAR = opt("--scroll-far", 50000);
const STARTS = opt("--starts", 3);
const WARMUP = opt("--warmup", 1);
const REPS = opt("--reps", 3);
const PSS_CAP_MB = opt("--pss-cap", 6000);
const PAGING_BUDGET_S = opt("--paging-budget", 900);
const BIG_FILE_MB = opt("--big-file-mb", 400);
const FRESH = argv.includes("--fresh");
const PARTS = ["start", "paging", "filters", "io", "recovery", "writes", "selection"] as const;
type Part = (typeof PARTS)[number];
const onlyArg = argv.indexOf("--only");
const chosen = new Set<Part>(onlyArg >= 0 ? (argv[onlyArg + 1].split(",") as Part[]) : PARTS);
for (const p of chosen) if (!PARTS.includes(p)) throw new Error(`--only takes ${PARTS.join(",")}`);

// ---------------------------------------------------------------- reporting

const results: string[] = [];
const f0 = (n: number) => n.toFixed(0);
const f1 = (n: number) => n.toFixed(1);
/** One figure, printed at once and again in the summary at the end. */
function figure(name: string, value: string, goal: string): void {
  const line = `${name.padEnd(58)} ${value.padEnd(44)} goal: ${goal}`;
  console.log(line);
  results.push(line);
}
const na = (name: string, reason: string, goal: string) => figure(name, `n/a (${reason})`, goal);
const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const pct = (xs: number[], p: number) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const median = (xs: number[]) => pct(xs, 50);
const errorText = (e: unknown) => String(e instanceof Error ? e.message : e).split("\n")[0].slice(0, 160);

// ---------------------------------------------------------------- processes

function descendants(pid: number): number[] {
  const parent = new Map<number, number>();
  for (const p of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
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

/** PSS of the app and every process it started (the web engine's), in MB. */
function pssMb(pid: number): number {
  let kb = 0;
  for (const p of descendants(pid)) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, "utf8"));
      if (m) kb += Number(m[1]);
      if (m && process.env.KIVARA_BENCH_PSS_DETAIL) {
        const comm = readFileSync(`/proc/${p}/cmdline`, "utf8").split("\0").find((a) => a.startsWith("--type=")) ?? "host";
        console.log(`    pid ${p} ${comm}: ${(Number(m[1]) / 1024).toFixed(0)} MB`);
      }
    } catch {
      /* gone */
    }
  }
  return kb / 1024;
}

interface Started {
  app: RunningApp;
  main: Page;
  spawned: number;
  /** From spawning the process to the first page's thumbnails painted, ms. */
  firstPaint: number;
}

/**
 * Starts the app on a library and waits for its first page painted: the
 * first 100 thumbnails where the grid mounts 100 cards or more, otherwise
 * every mounted card (a grid that mounts only the rows in view, or a
 * library smaller than a page). One more frame, so the last has been painted.
 */
async function start(lib: BenchLibrary, env: Record<string, string> = {}): Promise<Started> {
  const spawned = Date.now();
  const app = await RunningApp.start({ home: lib.home, env });
  try {
    const main = await app.page("main", 120000);
    const want = Math.min(100, lib.rows);
    await waitUntil(
      "the first page painted",
      async () => {
        const m = await main.evaluate<{ cells: number; painted: number }>(`(() => {
          const cells = document.querySelectorAll('[role="gridcell"][data-uuid]');
          let n = 0;
          for (const c of cells) { const img = c.querySelector("img"); if (!img || (img.complete && img.naturalWidth > 0)) n++; }
          return { cells: cells.length, painted: n };
        })()`);
        return m.cells >= want ? m.painted >= want : m.cells > 0 && m.painted === m.cells;
      },
      1800000,
      10,
    );
    await main.evaluate(`new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))`);
    const firstPaint = Date.now() - spawned;
    await main.evaluate(PAGE_TOOLS);
    return { app, main, spawned, firstPaint };
  } catch (e) {
    console.log(`start failed; last lines on standard error:\n${app.stderr.split("\n").slice(-8).join("\n")}`);
    await app.stop({ keepHome: true });
    throw e;
  }
}

/** One measure of a part; one that fails prints as n/a and the part goes on. */
async function measure(name: string, goal: string, run: () => Promise<void>): Promise<void> {
  try {
    await run();
  } catch (e) {
    console.log(`${name} failed: ${e instanceof Error ? e.stack : String(e)}`);
    na(name, errorText(e), goal);
  }
}

/** Runs one part; a part that fails prints its figures as n/a and the run goes on. */
async function part(name: string, run: () => Promise<void>, goals: [string, string][]): Promise<void> {
  console.log(`\n== ${name} (load ${loadAverage()})`);
  try {
    await run();
  } catch (e) {
    console.log(`${name} failed: ${e instanceof Error ? e.stack : String(e)}`);
    for (const [n, g] of goals) na(n, `${name} failed: ${errorText(e)}`, g);
  }
}

// ---------------------------------------------------------------- the parts

let normalFirstPaint: number | null = null;

async function startFigures(big: BenchLibrary, small: BenchLibrary): Promise<void> {
  const times = { big: [] as number[], small: [] as number[] };
  // Untimed starts first: the files in the page cache, and whatever the app
  // adds to a library on its first open by a new version already done.
  for (let i = 0; i < WARMUP; i++) {
    for (const lib of [small, big]) {
      const s = await start(lib);
      console.log(`  warm-up start at ${lib.rows} rows: ${f0(s.firstPaint)} ms`);
      await s.app.stop({ keepHome: true });
    }
  }
  // Taking turns, so whatever else the machine does weighs on both alike.
  for (let i = 0; i < STARTS; i++) {
    for (const [which, lib] of [["small", small], ["big", big]] as const) {
      const s = await start(lib);
      times[which].push(s.firstPaint);
      await s.app.stop({ keepHome: true });
    }
  }
  const b = median(times.big);
  const s = median(times.small);
  normalFirstPaint = b;
  console.log(`starts at ${ROWS}: ${times.big.join(", ")} ms; at 100: ${times.small.join(", ")} ms`);
  figure(`start to first 100 thumbnails painted, ${ROWS} rows`, `${f0(b)} ms (median of ${STARTS})`, "<= 1000 ms");
  figure(`  same at ${ROWS} rows / on a 100-entry library`, `${(b / s).toFixed(2)}x (${f0(b)} / ${f0(s)} ms)`, "<= 1.15x");
}

async function pagingFigures(lib: BenchLibrary): Promise<void> {
  const s = await start(lib);
  const { app, main } = s;
  try {
    // The remote-debugging record of every thumbnail request would otherwise count as the page's memory.
    await main.stopRecordingRequests();
    const pages: number[] = [];
    let cards = 0;
    let stopped = "";
    const runTo = async (target: number) => {
      const until = Date.now() + PAGING_BUDGET_S * 1000;
      while (cards < target && !stopped) {
        const r = await main.evaluate<{ ms?: number; cards?: number; error?: string }>(`window.__bench.nextPage(60000)`);
        if (r.cards) cards = r.cards;
        if (r.error) {
          stopped = r.error;
          const m = await main.evaluate<{ cells: number; painted: number }>(`window.__bench.mounted()`);
          console.log(`  stuck after ${pages.length} pages: ${m.cells} cards mounted, ${m.painted} painted; the page's last log lines:`);
          for (const c of main.console.slice(-10)) console.log(`    ${c.type} ${c.text.slice(0, 160)}`);
        }
        else pages.push(r.ms!);
        if (cards >= lib.rows) break;
        if (pages.length % 50 === 0 && pages.length) {
          const pss = pssMb(app.proc.pid!);
          console.log(`  ${cards} cards, ${pages.length} pages, PSS ${f0(pss)} MB, last page ${f0(pages[pages.length - 1])} ms`);
          if (pss > PSS_CAP_MB) stopped = `stopped at ${cards} cards: PSS ${f0(pss)} MB over the ${PSS_CAP_MB} MB cap`;
        }
        if (Date.now() > until) stopped = `stopped at ${cards} cards: over the ${PAGING_BUDGET_S} s budget`;
      }
    };
    const settle = async () => {
      await main.collectGarbage();
      await sleep(2000);
      return pssMb(app.proc.pid!);
    };

    await runTo(SCROLL_TO);
    const near = cards;
    if (pages.length) {
      figure(`each further page, ${pages.length} pages to ${cards} cards`, `median ${f0(median(pages))} ms, p95 ${f0(pct(pages, 95))} ms, max ${f0(Math.max(...pages))} ms`, "median <= 50 ms, p95 <= 100 ms");
    } else na("each further page", stopped || "no page loaded", "median <= 50 ms, p95 <= 100 ms");
    const pss5k = await settle();
    figure(`all processes' PSS after scrolling ${near} cards`, `${f0(pss5k)} MB`, "<= 600 MB");

    const frames = (await main.evaluate<number[]>(`window.__bench.scrollFrames()`)).slice(1);
    figure(`frame time scrolling ${near} cards (${frames.length} frames)`, `p50 ${f1(pct(frames, 50))} ms, p95 ${f1(pct(frames, 95))} ms, p99 ${f1(pct(frames, 99))} ms`, "p95 <= 17 ms");

    if (SCROLL_FAR > SCROLL_TO && !stopped && cards < lib.rows) {
      const before = pages.length;
      await runTo(SCROLL_FAR);
      const far = pages.slice(before);
      if (far.length) console.log(`  pages ${near} to ${cards} cards: median ${f0(median(far))} ms, p95 ${f0(pct(far, 95))} ms`);
      if (stopped) na(`all processes' PSS after scrolling ${SCROLL_FAR} cards`, stopped, `within 10% of ${f0(pss5k)} MB`);
      else {
        const pssFar = await settle();
        figure(`all processes' PSS after scrolling ${cards} cards`, `${f0(pssFar)} MB (${(((pssFar - pss5k) / pss5k) * 100).toFixed(0)}% over ${near})`, "within 10% of the first");
      }
    } else if (stopped) na(`all processes' PSS after scrolling ${SCROLL_FAR} cards`, stopped, "within 10% of the first");
  } finally {
    await app.stop({ keepHome: true });
  }
}

async function filterFigures(lib: BenchLibrary): Promise<void> {
  const { app, main } = await start(lib);
  try {
    const m = lib.meta;
    const cases: { name: string; act: string; undo: string }[] = [
      { name: `full-text search "${m.searchWord}" (${m.searchRows} rows)`, act: `() => window.__bench.search(${JSON.stringify(m.searchWord)})`, undo: `() => window.__bench.search("")` },
      {
        name: `tag filter "${m.filterTag}" (${m.filterTagRows} rows)`,
        act: `() => document.querySelector('button[data-tag=${JSON.stringify(m.filterTag)}]').click()`,
        undo: `() => document.querySelector('button[data-tag=${JSON.stringify(m.filterTag)}]').click()`,
      },
      {
        name: `type filter Image (${m.imageRows} rows)`,
        act: `() => [...document.querySelectorAll('aside button')].find((b) => b.textContent.trim() === "Image").click()`,
        undo: `() => [...document.querySelectorAll('aside button')].find((b) => b.textContent.trim() === "Image").click()`,
      },
      { name: `!tag (${m.untaggedRows} rows)`, act: `() => window.__bench.search("!tag")`, undo: `() => window.__bench.search("")` },
    ];
    for (const c of cases) {
      const times: number[] = [];
      const countTimes: number[] = [];
      let failure = "";
      let shown = "";
      for (let r = 0; r < REPS && !failure; r++) {
        try {
          const got = await main.evaluate<{ ms?: number; countMs?: number; counts?: string; error?: string }>(`window.__bench.timeFilter(${c.act}, 120000)`);
          if (got.error) failure = got.error;
          else {
            times.push(got.ms!);
            countTimes.push(got.countMs!);
            shown = got.counts!;
          }
          const back = await main.evaluate<{ error?: string }>(`window.__bench.timeFilter(${c.undo}, 300000)`);
          if (back.error) failure ||= `the unfiltered list did not come back: ${back.error}`;
        } catch (e) {
          failure = errorText(e);
        }
      }
      if (times.length) {
        figure(`${c.name}: first page painted`, `median ${f0(median(times))} ms of ${times.map(f0).join(", ")}`, "<= 150 ms");
        console.log(`  its counts text (${shown}) changed after ${countTimes.map(f0).join(", ")} ms`);
      }
      else na(`${c.name}: first page painted`, failure, "<= 150 ms");
    }
  } finally {
    await app.stop({ keepHome: true });
  }
}

// Photos of 1920 x 1080 in noise, which is what makes decoding and shrinking them work.
function noisePngs(lib: BenchLibrary, count: number): string[] {
  return Array.from({ length: count }, (_, i) => {
    const p = `${lib.sources}photo${i}.png`;
    if (!existsSync(p)) {
      const rows = randomBytes((1920 * 3 + 1) * 1080);
      for (let y = 0; y < 1080; y++) rows[y * (1920 * 3 + 1)] = 0;
      writeFileSync(p, rgbPng(1920, 1080, rows, 1));
    }
    return p;
  });
}

const isRepository = `(v) => typeof v.pageEntries === "function" && typeof v.countEntries === "function"`;

async function ioFigures(lib: BenchLibrary): Promise<void> {
  const db = await SqlCli.open(lib.dir);
  const lastRow = await db.count("SELECT MAX(rowid) AS n FROM library");
  // The drops go through the test hooks (plugin:test|drop), as a user's drop arrives.
  const { app, main } = await start(lib, { KIVARA_TEST_HOOKS: "1" });
  const big = `${lib.sources}big-${BIG_FILE_MB}mb.bin`;
  try {
    // A page reading a big file through the file scheme, watched from the same
    // page: the longest gap between animation frames, and the longest round
    // trip of a trivial command sent one after another meanwhile.
    await measure(`main-thread stall, page reads ${BIG_FILE_MB} MB via shellfs://`, "<= 16 ms", async () => {
      const fd = openSync(big, "w");
      const chunk = randomBytes(1 << 20);
      for (let i = 0; i < BIG_FILE_MB; i++) writeSync(fd, chunk);
      closeSync(fd);
      const r = await main.evaluate<{ readMs: number; bytes: number; maxGap: number; frames: number; maxTrip: number; trips: number; quietGap: number }>(`(async () => {
        const frame = () => new Promise((r) => requestAnimationFrame(r));
        const gaps = async (ms) => { let last = await frame(), max = 0, n = 0; const end = last + ms; while (last < end) { const t = await frame(); max = Math.max(max, t - last); last = t; n++; } return max; };
        const quietGap = await gaps(1000);
        const ch = await window.__SHELL__.channel;
        let reading = true, maxGap = 0, frames = 0, maxTrip = 0, trips = 0;
        const watch = (async () => { let last = await frame(); while (reading) { const t = await frame(); maxGap = Math.max(maxGap, t - last); last = t; frames++; } })();
        const ping = (async () => {
          let id = 930000000;
          const wait = new Map();
          const on = (i) => { const w = wait.get(i); if (w) { wait.delete(i); w(); } };
          ch.answered.connect(on);
          while (reading) {
            const t = performance.now();
            await new Promise((res) => { wait.set(++id, res); ch.invoke(id, "plugin:app|version", "{}"); });
            maxTrip = Math.max(maxTrip, performance.now() - t);
            trips++;
            await new Promise((r) => setTimeout(r, 5));
          }
          ch.answered.disconnect(on);
        })();
        await frame();
        const t0 = performance.now();
        const bytes = await new Promise((res, rej) => {
          const x = new XMLHttpRequest();
          x.open("GET", "shellfs://localhost" + ${JSON.stringify(big)}.split("/").map(encodeURIComponent).join("/"));
          x.responseType = "arraybuffer";
          x.onload = () => res(x.response ? x.response.byteLength : 0);
          x.onerror = () => rej(new Error("read failed"));
          x.send();
        });
        const readMs = performance.now() - t0;
        await frame(); await frame();
        reading = false;
        await watch; await ping;
        return { readMs, bytes, maxGap, frames, maxTrip, trips, quietGap };
      })()`);
      figure(
        `main-thread stall, page reads ${BIG_FILE_MB} MB via shellfs://`,
        `longest frame ${f0(r.maxGap)} ms (quiet ${f0(r.quietGap)}); command trip max ${f0(r.maxTrip)} ms (${r.trips}); read ${f0(r.readMs)} ms`,
        "<= 16 ms",
      );
      rmSync(big, { force: true });
    });

    const photos = noisePngs(lib, 20);
    const urls = photos.map((p) => "file://" + p);
    const probe = `${lib.sources}probe.txt`;
    writeFileSync(probe, "probe");
    // Drops the photos as a user does and answers the ms until all 20 rows are in.
    const dropAndWait = async (during?: () => Promise<void>) => {
      const from = await db.count("SELECT MAX(rowid) AS n FROM library");
      const t0 = Date.now();
      if (during) await during();
      const r = await main.invoke("plugin:test|drop", { urls });
      if (!r.ok || !(r.value as { accepted: boolean }).accepted) throw new Error(`the drop was refused: ${JSON.stringify(r.value)}`);
      await waitUntil("20 imported rows", async () => (await db.count("SELECT COUNT(*) AS n FROM library WHERE rowid > $1", [from])) >= 20, 900000, 20);
      const ms = Date.now() - t0;
      return ms;
    };
    // The imports' thumbnails announced and the grid reloaded before the next measure.
    const settle = () => main.waitQuiet({ timeoutMs: 300000 }).catch(() => {});

    // plugin:fs|stat round trips, one after another, alone and during a drop.
    await measure("plugin:fs|stat while a 20-file drop imports", "p95 <= 20 ms", async () => {
      const statLoop = (stopAfterMs: number | null) => `(async () => {
        const ch = await window.__SHELL__.channel;
        const times = [];
        let id = 940000000;
        const wait = new Map();
        const on = (i) => { const w = wait.get(i); if (w) { wait.delete(i); w(); } };
        ch.answered.connect(on);
        window.__statStop = false;
        const end = ${stopAfterMs === null ? "Infinity" : `performance.now() + ${stopAfterMs}`};
        while (!window.__statStop && performance.now() < end) {
          const t = performance.now();
          await new Promise((res) => { wait.set(++id, res); ch.invoke(id, "plugin:fs|stat", ${JSON.stringify(JSON.stringify({ path: probe }))}); });
          times.push(performance.now() - t);
          await new Promise((r) => setTimeout(r, 5));
        }
        ch.answered.disconnect(on);
        return times;
      })()`;
      const alone = await main.evaluate<number[]>(statLoop(2000));
      const during = main.evaluate<number[]>(statLoop(null));
      await dropAndWait();
      await main.evaluate(`window.__statStop = true`);
      const busy = await during;
      await settle();
      figure(
        "plugin:fs|stat while a 20-file drop imports",
        `p95 ${f1(pct(busy, 95))} ms, max ${f0(Math.max(...busy))} ms (${busy.length}); alone p95 ${f1(pct(alone, 95))} ms`,
        "p95 <= 20 ms",
      );
    });

    // 20 imports alone, then under a burst of 200 of the grid's queries sent at once.
    await measure("20 imports (rows in) under 200 grid queries / alone", "<= 1.3x", async () => {
      const alone = await dropAndWait();
      await settle();
      let answered = 0;
      const burst = await dropAndWait(async () => {
        await main.withContext(isRepository, `(repo) => {
          const m = ${JSON.stringify(lib.meta)};
          const kinds = [
            { kind: "all", typeFilter: null },
            { kind: "tags", include: [m.filterTag], exclude: [], typeFilter: null },
            { kind: "noTags", typeFilter: null },
            { kind: "search", text: m.searchWord },
          ];
          window.__burst = { answered: 0, failed: 0 };
          for (let i = 0; i < 200; i++)
            repo.pageEntries(kinds[i % 4], null, 100).then(() => window.__burst.answered++, () => window.__burst.failed++);
          return true;
        }`);
      });
      answered = await main.evaluate<number>(`window.__burst.answered`);
      await settle();
      figure("20 imports (rows in) under 200 grid queries / alone", `${(burst / alone).toFixed(2)}x (${f0(burst)} / ${f0(alone)} ms; ${answered} queries answered by then)`, "<= 1.3x");
    });
  } finally {
    await app.stop({ keepHome: true });
    rmSync(big, { force: true });
    // The library goes back to its size: the imported rows and their files out.
    await removeRowsAfter(db, lib, lastRow);
    await db.close();
  }
}

/** Deletes the rows after `rowid` with their links and files (the app not running). */
async function removeRowsAfter(db: SqlCli, lib: BenchLibrary, rowid: number): Promise<void> {
  const rows = await db.select<{ uuid: string; extension: string }[]>("SELECT uuid, extension FROM library WHERE rowid > $1", [rowid]);
  for (const r of rows) {
    await db.execute("DELETE FROM library_tags WHERE library_uuid = $1", [r.uuid]);
    await db.execute("DELETE FROM library WHERE uuid = $1", [r.uuid]);
    rmSync(`${lib.dir}lib/${r.uuid}.${r.extension}`, { force: true });
    rmSync(`${lib.dir}thumbs/${r.uuid}.jpg`, { force: true });
  }
}

async function recoveryFigures(lib: BenchLibrary): Promise<void> {
  const ORPHANS = 20;
  const goal = "<= 2000 ms, first paint not delayed";
  // A session ends by kill -9 ...
  const first = await start(lib);
  first.app.proc.kill("SIGKILL");
  await first.app.waitForExit(60000);
  await first.app.stop({ keepHome: true });
  // ... after 20 imports had put their files in place but not their rows.
  const db = await SqlCli.open(lib.dir);
  const lastRow = await db.count("SELECT MAX(rowid) AS n FROM library");
  const sources = await db.select<{ uuid: string; extension: string }[]>("SELECT uuid, extension FROM library WHERE rowid > $1 LIMIT $2", [lastRow >> 1, ORPHANS]);
  const orphans = sources.map((s) => {
    const uuid = randomUUID();
    linkSync(`${lib.dir}thumbs/${s.uuid}.jpg`, `${lib.dir}thumbs/${uuid}.jpg`);
    linkSync(`${lib.dir}lib/${s.uuid}.${s.extension}`, `${lib.dir}lib/${uuid}.${s.extension}`);
    return { uuid, extension: s.extension };
  });
  const uuids = orphans.map((o) => o.uuid);
  try {
    const spawned = Date.now();
    let back: number | null = null;
    let giveUp = false;
    const marks = orphans.map((_, i) => `$${i + 1}`).join(", ");
    const poll = (async () => {
      const end = spawned + 600000;
      while (Date.now() < end && !giveUp) {
        if ((await db.count(`SELECT COUNT(*) AS n FROM library WHERE uuid IN (${marks})`, uuids)) === orphans.length) {
          back = Date.now() - spawned;
          return;
        }
        await sleep(20);
      }
    })();
    const again = await start(lib).catch(async (e) => {
      giveUp = true;
      await poll;
      throw e;
    });
    await poll;
    await again.app.stop({ keepHome: true });
    const normal = normalFirstPaint !== null ? `; a start without it: ${f0(normalFirstPaint)} ms` : "";
    if (back === null) na(`recovery of ${ROWS} names after kill -9`, `${orphans.length} orphans had no row 10 minutes after start; first paint ${f0(again.firstPaint)} ms${normal}`, goal);
    else
      figure(
        `recovery of ${ROWS} names after kill -9 (${orphans.length} orphans)`,
        `rows back ${f0(back)} ms after start${back > again.firstPaint ? ` (${f0(back - again.firstPaint)} ms after first paint)` : ""}; first paint at ${f0(again.firstPaint)} ms${normal}`,
        goal,
      );
  } finally {
    await removeRowsAfter(db, lib, lastRow);
    for (const o of orphans) {
      rmSync(`${lib.dir}lib/${o.uuid}.${o.extension}`, { force: true });
      rmSync(`${lib.dir}thumbs/${o.uuid}.jpg`, { force: true });
    }
    await db.close();
  }
}

async function writeFigures(lib: BenchLibrary): Promise<void> {
  const { timeRepositoryWrites } = await import("./db-writes");
  const r = await timeRepositoryWrites(lib, REPS * 3);
  const show = (xs: number[]) => `median ${f1(median(xs))} ms, max ${f1(Math.max(...xs))} ms`;
  figure(`one tag save in the database (${r.tagSave.length}x, ${r.statements.tagSave} statements)`, show(r.tagSave), "<= 5 ms");
  figure(`one description save in the database (${r.descriptionSave.length}x, ${r.statements.descriptionSave} statements)`, show(r.descriptionSave), "<= 5 ms");
  figure(`one delete in the database (${r.delete.length}x, ${r.statements.delete} statements)`, show(r.delete), "<= 5 ms");
  console.log(`  (each statement's round trip through kivara-sql-cli included; SELECT 1 takes ${f1(r.roundTrip)} ms)`);
}

/**
 * Select All over the whole library (Ctrl+A to every entry counted as
 * selected), the read alone through the repository, and one tag added to and
 * taken from every entry in one transaction each. The tag goes again, so the
 * kept library is as before.
 */
async function selectionFigures(lib: BenchLibrary): Promise<void> {
  const { app, main } = await start(lib);
  try {
    const selectAll: number[] = [];
    const read: number[] = [];
    for (let r = 0; r < REPS; r++) {
      const ms = await main.evaluate<number>(`(async () => {
        const grid = document.querySelector('[role="grid"]');
        window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
        while (grid.dataset.selected !== "0") await new Promise((res) => setTimeout(res, 5));
        const t0 = performance.now();
        window.dispatchEvent(new KeyboardEvent("keydown", { key: "a", ctrlKey: true, bubbles: true, cancelable: true }));
        while (grid.dataset.selected !== ${JSON.stringify(String(lib.rows))}) {
          if (performance.now() - t0 > 120000) throw new Error("selected " + grid.dataset.selected);
          await new Promise((res) => setTimeout(res, 5));
        }
        return performance.now() - t0;
      })()`);
      selectAll.push(ms);
      read.push(
        await main.withContext<number>(
          isRepository,
          `async (repo) => { const t0 = performance.now(); await repo.matchingEntries({ kind: "all", typeFilter: null }); return performance.now() - t0; }`,
        ),
      );
    }
    figure(`Select All, ${lib.rows} rows: Ctrl+A to all counted as selected`, `median ${f0(median(selectAll))} ms of ${selectAll.map(f0).join(", ")}`, "none set");
    figure(`  of it the read of every match (repository)`, `median ${f0(median(read))} ms of ${read.map(f0).join(", ")}`, "none set");
    const writes = await main.withContext<{ add: number; remove: number }>(
      isRepository,
      `async (repo) => {
        const uuids = (await repo.matchingEntries({ kind: "all", typeFilter: null })).map((e) => e.uuid);
        let t0 = performance.now();
        await repo.addTagsToEntries(uuids, ["bench-every"]);
        const add = performance.now() - t0;
        t0 = performance.now();
        await repo.removeTagsFromEntries(uuids, ["bench-every"]);
        return { add, remove: performance.now() - t0 };
      }`,
    );
    const batches = Math.ceil(lib.rows / 2000);
    figure(`one tag added to all ${lib.rows} entries (${batches} transactions)`, `${f0(writes.add)} ms`, "none set");
    figure(`one tag taken from all ${lib.rows} entries (${batches} transactions)`, `${f0(writes.remove)} ms`, "none set");
  } finally {
    await app.stop({ keepHome: true });
  }
}

// ---------------------------------------------------------------- the run

console.log(`grid benchmark at ${ROWS} rows (${DISTINCT} distinct images), load average at start: ${loadAverage()}`);
const startedAt = Date.now();
const big = await benchLibrary(ROWS, DISTINCT, FRESH);
const small = chosen.has("start") ? await benchLibrary(100, DISTINCT, FRESH) : big;
console.log(`library of ${ROWS} rows: built in ${f0(big.meta.buildSeconds)} s (when it was made)`);

const pageGoals: [string, string][] = [
  ["each further page", "median <= 50 ms, p95 <= 100 ms"],
  ["all processes' PSS after scrolling", "<= 600 MB / within 10%"],
  ["frame time while scrolling", "p95 <= 17 ms"],
];
if (chosen.has("start")) await part("start", () => startFigures(big, small), [["start to first 100 thumbnails painted", "<= 1000 ms, <= 1.15x"]]);
if (chosen.has("paging")) await part("paging, frames, memory", () => pagingFigures(big), pageGoals);
if (chosen.has("filters")) await part("filters", () => filterFigures(big), [["search and filters: first page painted", "<= 150 ms"]]);
if (chosen.has("io")) await part("file and database lanes", () => ioFigures(big), [["shellfs stall / stat during drop / imports under queries", "16 ms / 20 ms / 1.3x"]]);
if (chosen.has("recovery")) await part("recovery", () => recoveryFigures(big), [["recovery after kill -9", "<= 2000 ms, first paint not delayed"]]);
if (chosen.has("writes")) await part("database writes", () => writeFigures(big), [["tag save / description save / delete", "<= 5 ms"]]);
if (chosen.has("selection")) await part("selection", () => selectionFigures(big), [["Select All and tags on every entry", "none set"]]);

console.log(`\n== summary: ${ROWS} rows, ${((Date.now() - startedAt) / 60000).toFixed(1)} min, load average at end: ${loadAverage()}`);
for (const line of results) console.log(line);
const log = process.env.KIVARA_BENCH_LOG;
if (log) appendFileSync(log, results.join("\n") + "\n");

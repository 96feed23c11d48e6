// See run.sh. Run from tests/ (for its node modules).
import { readFileSync } from "node:fs";
import { sleep, waitUntil } from "../../tests/harness/app";
import { isDatabase, newLibrary, startLibraryApp } from "../../tests/harness/library";

const argv = process.argv.slice(2).filter((a) => a !== "--");
const opt = (name: string, dflt: number) => {
  const i = argv.indexOf(name);
  return i >= 0 ? Number(argv[i + 1]) : dflt;
};
const SEARCHES = opt("--searches", 30);
const TEXT_BYTES = opt("--text-bytes", 1 << 20);

const rssMb = (pid: number) => Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))![1]) / 1024;

const lib = newLibrary();
const { app, main } = await startLibraryApp(lib);
try {
  const pid = app.proc.pid!;
  // Two letters, two answers: "a" finds the long tag and the small entry, "b"
  // the long description, so the count shows when each search has answered.
  const rows: [string, string, string][] = [
    ["00000000-0000-4000-8000-000000000001", "a".repeat(5000), ""],
    ["00000000-0000-4000-8000-000000000002", "", "b".repeat(1 << 20)],
    ["00000000-0000-4000-8000-000000000003", "a".repeat(300), ""],
  ];
  for (const [uuid, tags, description] of rows) {
    await main.withContext(
      isDatabase,
      `(db) => db.execute("INSERT INTO library (uuid, extension, tags, description) VALUES ($1, 'gif', $2, $3)", ${JSON.stringify([uuid, tags, description])})`,
    );
  }
  await main.reload();
  await main.waitFor(`document.querySelector('[data-testid="counts"]')?.textContent.trim() === "3 / 3"`, 60000);
  await sleep(2000);
  const before = rssMb(pid);

  // The probe: SELECT 1 every 50 ms, the longest answer kept.
  await main.withContext(
    isDatabase,
    `(db) => { const p = (window.__probe = { max: 0, n: 0, stop: false });
      (async () => { while (!p.stop) { const t = performance.now(); await db.select("SELECT 1");
        p.max = Math.max(p.max, performance.now() - t); p.n++; await new Promise((r) => setTimeout(r, 50)); } })(); return true; }`,
  );

  const times: string[] = [];
  let failures = 0;
  for (let i = 0; i < SEARCHES; i++) {
    const letter = i % 2 ? "b" : "a";
    const want = letter === "a" ? 2 : 1;
    const t0 = Date.now();
    await main.evaluate(`(() => {
      const input = document.querySelector('[data-testid="search-box"] input');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "${letter}".repeat(${TEXT_BYTES}));
      input.dispatchEvent(new Event("input", { bubbles: true }));
      input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    })()`);
    const answered = await waitUntil(
      "the search's count",
      () => main.evaluate<boolean>(`document.querySelector('[data-testid="counts"]').textContent.trim() === "${want} / 3"`),
      60000,
      20,
    ).catch(() => false);
    if (!answered) failures++;
    times.push(((Date.now() - t0) / 1000).toFixed(2));
  }
  const probe = await main.evaluate<{ max: number; n: number }>(`(() => { window.__probe.stop = true; return window.__probe; })()`);
  await sleep(2000);
  const after = rssMb(pid);

  console.log(`${SEARCHES} searches of ${TEXT_BYTES} characters through the search field`);
  console.log(`  seconds per search:           ${times.join(" ")}`);
  console.log(`  searches without an answer:   ${failures}`);
  console.log(`  main process RSS before:      ${before.toFixed(0)} MB`);
  console.log(`  main process RSS after:       ${after.toFixed(0)} MB (${after - before >= 0 ? "+" : ""}${(after - before).toFixed(0)} MB)`);
  console.log(`  SELECT 1 probes:              ${probe.n}, longest wait ${probe.max.toFixed(0)} ms`);
} finally {
  await app.stop();
}

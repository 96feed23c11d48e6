// Resident memory of the running app (its host process) around one large import
// each: idle before, the peak while it runs, right after its answer and idle
// two seconds later. Prints figures; judges nothing.
// Run from tests/ (for its node modules), after thumbnail_bench made the files:
//   npx vite-node ../bench/import/app-memory.ts FILE...
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { RunningApp, identifier, sleep } from "../../tests/harness/app";

const rssMb = (pid: number) => {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) / 1024 : NaN;
};

async function measure(file: string): Promise<void> {
  const home = mkdtempSync(join(tmpdir(), "kivara-bench-home-"));
  const data = join(home, ".local/share", identifier) + "/";
  const dir = data + "bench-lib/";
  mkdirSync(data + "sources", { recursive: true });
  mkdirSync(dir, { recursive: true });
  writeFileSync(data + "spec.json", JSON.stringify({ appDir: dir }));
  // Inside the app data folder, where the file scope lets the import read it.
  const source = data + "sources/" + basename(file);
  copyFileSync(file, source);
  const app = await RunningApp.start({ home });
  try {
    const main = await app.page("main");
    await main.waitFor(`!!document.querySelector('[data-testid="counts"]')`, 60000);
    await sleep(3000);
    const pid = app.proc.pid!;
    const before = rssMb(pid);
    let peak = before;
    const sampler = setInterval(() => (peak = Math.max(peak, rssMb(pid))), 5);
    const t0 = Date.now();
    const r = await main.invoke("handle_file_drop_event", { path: source, appDirIncoming: dir });
    const ms = Date.now() - t0;
    clearInterval(sampler);
    const after = rssMb(pid);
    await sleep(2000);
    const idle = rssMb(pid);
    const fmt = (n: number) => n.toFixed(0).padStart(8);
    console.log(`${basename(file).padEnd(30)}${fmt(before)}${fmt(peak)}${fmt(after)}${fmt(idle)}${fmt(ms)}  ${r.ok ? "ok" : String(r.value)}`);
  } finally {
    await app.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

console.log("\nresident memory of the app's host process around one large import, MB");
console.log(`${"file".padEnd(30)}${["before", "peak", "after", "idle 2s", "ms"].map((h) => h.padStart(8)).join("")}`);
for (const file of process.argv.slice(2)) await measure(file);
console.log("goal: idle within 50 MB of before");

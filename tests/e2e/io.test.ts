// File work that must not hold the window up: a page reading a big file
// through the file scheme, and a drop of many files importing, while the page
// keeps sending small file commands. Only that every answer comes is checked;
// the round-trip times are printed for the record (bench/ holds the figures).
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { closeSync, openSync, ftruncateSync, rmSync, writeFileSync } from "node:fs";
import { RunningApp, waitUntil, type Page } from "../harness/app";
import { newLibrary, type Library } from "../harness/library";
import { slowThumbnailGif } from "../harness/images";

let lib: Library;
let app: RunningApp;
let main: Page;

beforeAll(async () => {
  lib = newLibrary();
  app = await RunningApp.start({ home: lib.home });
  main = await app.page("main");
  await main.waitFor(`!!document.querySelector('[data-testid="counts"]')`, 40000);
  await app.waitForOutput(/Recovery of .*: listed/, "stdout", 60000);
});
afterAll(async () => {
  await app?.stop();
  rmSync(lib.home, { recursive: true, force: true });
});

// Sends plugin:fs|stat for `small` over and over, one at a time, until the
// page-side promise `until` settles; answers its outcome and the round trips.
const statsWhile = (small: string, until: string) => `(async () => {
  const ch = await window.__SHELL__.channel;
  let id = 2e9;
  const stat = () => new Promise((res) => {
    const mine = ++id;
    const on = (i, ok) => { if (i !== mine) return; ch.answered.disconnect(on); res(ok); };
    ch.answered.connect(on);
    ch.invoke(mine, "plugin:fs|stat", JSON.stringify({ path: ${JSON.stringify(small)} }));
  });
  let done = false;
  const outcome = (${until}).then((v) => { done = true; return v; }, (e) => { done = true; return "failed: " + e; });
  const times = [];
  let failed = 0;
  while (!done || times.length === 0) {
    const t0 = performance.now();
    if (!(await stat())) failed++;
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  return { outcome: await outcome, answered: times.length, failed, p95: times[Math.floor(times.length * 0.95)], max: times[times.length - 1] };
})()`;

describe("small file commands under load", () => {
  it("keep answering while the page reads a big file through the file scheme", { timeout: 180000 }, async () => {
    const big = lib.dir + "big.bin";
    const size = 256 * 1024 * 1024;
    // Sparse: the disk holds nothing, the read still moves every byte.
    const fd = openSync(big, "w");
    ftruncateSync(fd, size);
    closeSync(fd);
    const small = lib.dir + "small.txt";
    writeFileSync(small, "x");
    const url = "shellfs://localhost" + big.split("/").map(encodeURIComponent).join("/");
    // As a blob, which the engine keeps outside the page's own thread: a slow
    // answer could then only come from the host.
    const read = `new Promise((res, rej) => {
      const x = new XMLHttpRequest();
      x.responseType = "blob";
      x.onload = () => res(x.status === 200 ? x.response.size : "status " + x.status);
      x.onerror = () => rej("error");
      x.open("GET", ${JSON.stringify(url)});
      x.send();
    })`;
    const r = await main.evaluate<{ outcome: unknown; answered: number; failed: number; p95: number; max: number }>(statsWhile(small, read));
    console.log(`stat round trips while reading ${size >> 20} MB: ${r.answered}, p95 ${r.p95.toFixed(1)} ms, max ${r.max.toFixed(1)} ms`);
    expect(r.outcome).toBe(size);
    expect(r.failed).toBe(0);
    rmSync(big);
  });

  it("keep answering while a drop of 20 files imports", { timeout: 180000 }, async () => {
    const slowGif = slowThumbnailGif();
    const paths = Array.from({ length: 20 }, (_, i) => {
      const p = `${lib.sources}drop-${i}.gif`;
      writeFileSync(p, slowGif);
      return p;
    });
    const small = lib.dir + "small.txt";
    writeFileSync(small, "x");
    const imports = `(async () => {
      const ch = await window.__SHELL__.channel;
      const paths = ${JSON.stringify(paths)};
      const answers = await Promise.all(paths.map((path, i) => new Promise((res) => {
        const mine = 1.5e9 + i;
        const on = (id, ok) => { if (id !== mine) return; ch.answered.disconnect(on); res(ok); };
        ch.answered.connect(on);
        ch.invoke(mine, "handle_file_drop_event", JSON.stringify({ path, appDirIncoming: ${JSON.stringify(lib.dir)} }));
      })));
      return answers.filter(Boolean).length;
    })()`;
    const r = await main.evaluate<{ outcome: unknown; answered: number; failed: number; p95: number; max: number }>(statsWhile(small, imports));
    console.log(`stat round trips during a 20-file drop: ${r.answered}, p95 ${r.p95.toFixed(1)} ms, max ${r.max.toFixed(1)} ms`);
    expect(r.outcome).toBe(20);
    expect(r.failed).toBe(0);
    await waitUntil("the app still running", () => app.exitCode === null);
  });
});

// A folder of many images given on the command line: how long until every
// image has its row, how slowly the app answers a read meanwhile, how long a
// later start takes to hand the same folder over (and that it imports nothing
// twice). Prints figures; judges nothing.
// Run from tests/ (for its node modules):
//   npx vite-node ../bench/cli/open-folder.ts [FILES]
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { runToEnd, sleep } from "../../tests/harness/app";
import { tinyGif } from "../../tests/harness/images";
import { newLibrary, startLibraryApp } from "../../tests/harness/library";

const files = Number(process.argv[2] ?? 10000);
const lib = newLibrary();
const folder = lib.sources + "many/";
mkdirSync(folder);
for (let i = 0; i < files; i++) {
  // One-pixel GIFs, each of its own colour, so none is a duplicate of another.
  const g = Buffer.from(tinyGif);
  g[13] = i & 0xff;
  g[14] = (i >> 8) & 0xff;
  g[15] = (i >> 16) & 0xff;
  writeFileSync(folder + `g${i}.gif`, g);
}
const t0 = Date.now();
const { app, main } = await startLibraryApp(lib, { args: [folder] });
try {
  const count = async () =>
    ((await main.invoke("plugin:sql|select", { db: "sqlite:" + lib.dir + "kivara.db", query: "SELECT count(*) AS n FROM library", values: [] })).value as { n: number }[])[0].n;
  let slowest = 0;
  let handOff = NaN;
  let n = 0;
  while (n < files && Date.now() - t0 < 30 * 60 * 1000) {
    const a = Date.now();
    n = await count();
    slowest = Math.max(slowest, Date.now() - a);
    if (Number.isNaN(handOff) && n > files / 5) {
      const h = Date.now();
      await runToEnd(lib.home, [folder]);
      handOff = Date.now() - h;
    }
    await sleep(1000);
  }
  console.log(`${files} files: ${n} rows after ${((Date.now() - t0) / 1000).toFixed(1)} s (start included)`);
  console.log(`slowest answer to a count during the import: ${slowest} ms`);
  console.log(`a later start handing the same folder over: ${handOff} ms to exit`);
  await sleep(30000);
  console.log(`rows 30 s later (the folder given twice): ${await count()}`);
} finally {
  await app.stop();
  rmSync(lib.home, { recursive: true, force: true });
}

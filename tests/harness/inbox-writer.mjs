// Another program saving files into a folder, as automation software would:
// many files at once, some into folders it makes as it goes, some written
// slowly in chunks. Run as a child process; prints, as its last line, a JSON
// object with the relative path, size and SHA-256 of every file it wrote.
//
//   node inbox-writer.mjs <folder> <plan.json>
//
// plan.json: [{ "path": "sub/a.gif", "bytes": <base64>, "afterMs": 1000, "chunks": 10, "everyMs": 500 }, ...]
// A file starts afterMs after the start (at once without it) and is written in
// one go without chunks.
import { createHash } from "node:crypto";
import { closeSync, mkdirSync, openSync, readFileSync, writeSync } from "node:fs";
import { dirname, join } from "node:path";

const [folder, planPath] = process.argv.slice(2);
const plan = JSON.parse(readFileSync(planPath, "utf8"));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function writeOne({ path, bytes, afterMs = 0, chunks = 1, everyMs = 0 }) {
  if (afterMs > 0) await sleep(afterMs);
  const data = Buffer.from(bytes, "base64");
  const target = join(folder, path);
  mkdirSync(dirname(target), { recursive: true });
  const fd = openSync(target, "w");
  const size = Math.ceil(data.length / chunks);
  for (let i = 0; i < chunks; i++) {
    if (i > 0) await sleep(everyMs);
    writeSync(fd, data, i * size, Math.min(size, data.length - i * size));
  }
  closeSync(fd);
  return [path, { size: data.length, sha256: createHash("sha256").update(data).digest("hex") }];
}

const written = await Promise.all(plan.map(writeOne));
console.log(JSON.stringify(Object.fromEntries(written)));

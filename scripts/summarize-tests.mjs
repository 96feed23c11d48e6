// Prints one line "N passed, N failed" over the ctest log and the Vitest JSON
// reports in the given folder, for the tiers named after it (native, ui, e2e;
// all three when none is named). Exits 1 when anything failed or a report of
// a tier run is missing.
import { readFileSync, existsSync } from "node:fs";
import { join } from "node:path";

const dir = process.argv[2];
const named = process.argv.slice(3);
const tiers = new Set(named.length ? named : ["native", "ui", "e2e"]);
let passed = 0;
let failed = 0;

const ctest = join(dir, "ctest.txt");
if (tiers.has("native")) {
  const m = existsSync(ctest) && readFileSync(ctest, "utf8").match(/(\d+)% tests passed, (\d+) tests? failed out of (\d+)/);
  if (m) {
    failed += Number(m[2]);
    passed += Number(m[3]) - Number(m[2]);
  } else failed += 1;
}

// The UI typecheck, the UI lint and the architecture check (run with the
// native tier) count as one test each.
const checks = [...(tiers.has("native") ? ["architecture.txt"] : []), ...(tiers.has("ui") ? ["typecheck.txt", "lint.txt"] : [])];
for (const name of checks) {
  const file = join(dir, name);
  if (existsSync(file) && readFileSync(file, "utf8").trim() === "pass") passed += 1;
  else failed += 1;
}

const reports = [...(tiers.has("ui") ? ["ui.json"] : []), ...(tiers.has("e2e") ? ["e2e.json"] : [])];
for (const name of reports) {
  const file = join(dir, name);
  if (!existsSync(file)) {
    failed += 1;
    continue;
  }
  const r = JSON.parse(readFileSync(file, "utf8"));
  passed += r.numPassedTests;
  failed += r.numFailedTests;
  // A suite that failed without a failed test (it could not load, or its
  // set-up threw, which leaves its tests skipped) counts as one failure.
  for (const s of r.testResults ?? []) {
    if (s.status === "failed" && !(s.assertionResults ?? []).some((a) => a.status === "failed")) failed += 1;
  }
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

// Prints one line "N passed, N failed" over the ctest log and the Vitest JSON
// reports in the given folder. Exits 1 when anything failed or a report is missing.
import { readFileSync, existsSync } from "node:fs";
import { join } from "node:path";

const dir = process.argv[2];
let passed = 0;
let failed = 0;

const ctest = join(dir, "ctest.txt");
if (existsSync(ctest)) {
  const m = readFileSync(ctest, "utf8").match(/(\d+)% tests passed, (\d+) tests? failed out of (\d+)/);
  if (m) {
    failed += Number(m[2]);
    passed += Number(m[3]) - Number(m[2]);
  } else failed += 1;
} else failed += 1;

// The UI typecheck, the UI lint and the architecture check count as one test each.
for (const name of ["typecheck.txt", "lint.txt", "architecture.txt"]) {
  const file = join(dir, name);
  if (existsSync(file) && readFileSync(file, "utf8").trim() === "pass") passed += 1;
  else failed += 1;
}

for (const name of ["ui.json", "e2e.json"]) {
  const file = join(dir, name);
  if (!existsSync(file)) {
    failed += 1;
    continue;
  }
  const r = JSON.parse(readFileSync(file, "utf8"));
  passed += r.numPassedTests;
  failed += r.numFailedTests;
  // A suite that could not even load counts as a failure.
  for (const s of r.testResults ?? []) if (s.status === "failed" && (s.assertionResults ?? []).length === 0) failed += 1;
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

#!/usr/bin/env bash
# Sets up, builds and runs every test: native (GoogleTest through ctest), UI
# (typecheck, lint, Vitest) and end-to-end (the real app, headless). The last line sums them up.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KIVARA_BUILD_DIR:-$root/build}"
out="$build/test-results"

"$root/scripts/setup.sh" || { echo "0 passed, 1 failed"; exit 1; }
"$root/scripts/build.sh" || { echo "build failed"; echo "0 passed, 1 failed"; exit 1; }
mkdir -p "$out"
rm -f "$out"/*.json "$out"/*.txt

status=0
echo "== native tests"
(cd "$build" && ctest --output-on-failure -j2 2>&1 | tee "$out/ctest.txt") || status=1

export KIVARA_BUILD_DIR="$build"
export KIVARA_SQL_CLI="$build/kivara-sql-cli"

echo "== UI typecheck"
if (cd "$root/ui" && npx tsc --noEmit -p tsconfig.json); then echo pass > "$out/typecheck.txt"; else echo fail > "$out/typecheck.txt"; status=1; fi

echo "== UI lint"
if (cd "$root/ui" && npx eslint .); then echo pass > "$out/lint.txt"; else echo fail > "$out/lint.txt"; status=1; fi

echo "== architecture check"
if node "$root/scripts/check-architecture.mjs"; then echo pass > "$out/architecture.txt"; else echo fail > "$out/architecture.txt"; status=1; fi

echo "== UI tests"
(cd "$root/ui" && npx vitest run --reporter=default --reporter=json --outputFile="$out/ui.json") || status=1

echo "== end-to-end tests"
(cd "$root/tests" && npx vitest run --reporter=default --reporter=json --outputFile="$out/e2e.json") || status=1

node "$root/scripts/summarize-tests.mjs" "$out" || status=1
exit $status

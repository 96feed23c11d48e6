#!/usr/bin/env bash
# Sets up, builds and runs the tests: native (GoogleTest through ctest, then
# scripts/check-architecture.mjs), UI (typecheck, lint, Vitest) and end-to-end
# (the real app, headless, and the tooling tests).
#
#   scripts/test.sh [native|ui|e2e|all]     (default: all)
#
# Each phase prints how long it took; the last line sums up the tiers run as
# "N passed, N failed".
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KIVARA_BUILD_DIR:-$root/build}"
out="$build/test-results"

tier="${1:-all}"
case "$tier" in
  native | ui | e2e) tiers=("$tier") ;;
  all) tiers=(native ui e2e) ;;
  *) echo "usage: scripts/test.sh [native|ui|e2e|all]" >&2; exit 2 ;;
esac
runs() { [[ " ${tiers[*]} " == *" $1 "* ]]; }

# Runs a phase under a heading and reports its wall time.
phase() {
  local name="$1" start rc
  shift
  echo "== $name"
  start=$(date +%s%N)
  "$@"
  rc=$?
  echo "-- $name: $(( ($(date +%s%N) - start) / 1000000 )) ms"
  return $rc
}

phase "set-up" "$root/scripts/setup.sh" || { echo "0 passed, 1 failed"; exit 1; }
# The test build honours KIVARA_TEST_HOOKS, which the end-to-end tests use.
phase "build" "$root/scripts/build.sh" --developer-hooks || { echo "build failed"; echo "0 passed, 1 failed"; exit 1; }
mkdir -p "$out"
rm -f "$out"/*.json "$out"/*.txt

export KIVARA_BUILD_DIR="$build"
export KIVARA_SQL_CLI="$build/kivara-sql-cli"

native() { (cd "$build" && ctest --output-on-failure -j2 2>&1 | tee "$out/ctest.txt"); }
typecheck() { if (cd "$root/ui" && npx tsc --noEmit -p tsconfig.json); then echo pass > "$out/typecheck.txt"; else echo fail > "$out/typecheck.txt"; return 1; fi; }
lint() { if (cd "$root/ui" && npx eslint .); then echo pass > "$out/lint.txt"; else echo fail > "$out/lint.txt"; return 1; fi; }
ui() { (cd "$root/ui" && npx vitest run --reporter=default --reporter=json --outputFile="$out/ui.json"); }
e2e() { (cd "$root/tests" && npx vitest run --reporter=default --reporter=json --outputFile="$out/e2e.json"); }
architecture() { if node "$root/scripts/check-architecture.mjs"; then echo pass > "$out/architecture.txt"; else echo fail > "$out/architecture.txt"; return 1; fi; }

status=0
if runs native; then
  phase "native tests" native || status=1
  # ARCHITECTURE.md's rules are about the native tree's folders, so they are checked with its tests.
  phase "architecture check" architecture || status=1
fi
if runs ui; then
  phase "UI typecheck" typecheck || status=1
  phase "UI lint" lint || status=1
  phase "UI tests" ui || status=1
fi
if runs e2e; then phase "end-to-end tests" e2e || status=1; fi

node "$root/scripts/summarize-tests.mjs" "$out" "${tiers[@]}" || status=1
exit $status

#!/usr/bin/env bash
# What opening the Duplicates view costs for a large library: reading every
# entry's difference hash and grouping the near ones. Prints figures only.
#   bench/duplicates/run.sh [--rows N]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${KIVARA_BUILD_DIR:-$root/build}"
cd "$root/tests"
KIVARA_SQL_CLI="${KIVARA_SQL_CLI:-$build/kivara-sql-cli}" npx vite-node ../bench/duplicates/duplicates-bench.ts -- "$@"

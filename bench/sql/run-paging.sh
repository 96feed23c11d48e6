#!/usr/bin/env bash
# The library's statements at a million rows (bench/sql/paging-bench.ts):
# the previous release's listing and saves, the one-time upgrade, then the
# grid's pages by key, each query kind's first page and count, saves and a
# delete. Prints figures only.
#   bench/sql/run-paging.sh [--rows N] [--repeat N] [--aligned]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build=$("$root/scripts/build-target.sh" kivara-sql-cli)
# From the top of the tree, so that the bench and the UI's modules are both
# inside the root vite-node serves.
cd "$root"
KIVARA_SQL_CLI="$build/kivara-sql-cli" ui/node_modules/.bin/vite-node bench/sql/paging-bench.ts -- "$@"

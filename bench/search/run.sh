#!/usr/bin/env bash
# Long searches against a library that makes them expensive: one entry with a
# 5,000-character tag, one with a 1 MB description (each a single repeated
# letter, the worst case for trigram phrases), one small one. Thirty searches
# of 1 MB texts (a paste by mistake) go through the search field, alternating
# the two letters; meanwhile the page sends `SELECT 1` every 50 ms. Prints the
# main process's resident memory before and after the searches, each search's
# time, and the longest wait of a `SELECT 1`. Prints figures only.
#   bench/search/run.sh [--searches N] [--text-bytes N]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build=$("$root/scripts/build-target.sh" kivara)
cd "$root/tests"
KIVARA_BUILD_DIR="$build" npx vite-node ../bench/search/search-bench.ts -- "$@"

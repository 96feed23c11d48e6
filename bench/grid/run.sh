#!/usr/bin/env bash
# The library grid at scale: a generated 100,000-entry library (real rows,
# real 400 px JPEG thumbnails made by the import; a few hundred distinct files
# linked under many UUIDs), then the time from start to the first 100
# thumbnails painted, the time per further page while scrolling to 5,000
# entries, frame times while scrolling through them and the app's total
# memory (PSS of all its processes). Prints figures only.
#   bench/grid/run.sh [--entries N] [--distinct N] [--scroll-to N] [--fresh]
# The library is kept in $TMPDIR/kivara-grid-bench (made again with --fresh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build=$("$root/scripts/build-target.sh" kivara)
cd "$root/tests"
KIVARA_BUILD_DIR="$build" npx vite-node ../bench/grid/grid-bench.ts -- "$@"

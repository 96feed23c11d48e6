#!/usr/bin/env bash
# Builds thumbnail_bench and runs it: thumbnail speed against vips_thumbnail and
# ImageMagick's convert, 500 imports one by one against two at a time, and the
# resident memory before, at the peak of and after a 100 MP PNG import and a
# GIF with a 10000 x 10000 screen. Then the running app imports the same two
# files (app-memory.ts). Prints figures only. Arguments go to the benchmark
# (--memory-only 1 runs the memory figures alone):
#   bench/import/run.sh [--corpus DIR] [--files N] [--imports N] [--repeat N] [--memory-only 1]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build=$("$root/scripts/build-target.sh" thumbnail_bench)
command -v convert >/dev/null || echo "ImageMagick's convert not found: its column will read nan" >&2
"$build/bench/import/thumbnail_bench" "$@"

corpus="${TMPDIR:-/tmp}/kivara-thumbnail-bench-corpus-2"
args=("$@")
for ((i = 0; i + 1 < ${#args[@]}; i += 2)); do
  [ "${args[i]}" = "--corpus" ] && corpus="${args[i + 1]}"
done
if [ ! -d "$root/tests/node_modules" ]; then
  echo "tests/node_modules missing (scripts/setup.sh): the running app's memory is not measured" >&2
  exit 0
fi
"$root/scripts/build-target.sh" kivara >/dev/null
cd "$root/tests"
KIVARA_BUILD_DIR="$build" npx vite-node ../bench/import/app-memory.ts \
  "$corpus/large-10000x10000.png" "$corpus/large-screen-10000x10000.gif"

#!/usr/bin/env bash
# Builds thumbnail_bench and runs it: thumbnail speed against vips_thumbnail and
# ImageMagick's convert, and 500 imports one by one against two at a time.
# Prints figures only. Arguments go to the benchmark:
#   bench/import/run.sh [--corpus DIR] [--files N] [--imports N] [--repeat N]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build"

if { [ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null; } &&
   cmake --build "$build" -j2 --target thumbnail_bench >/dev/null; then
  bench="$build/native/library/import/thumbnail_bench"
else
  echo "whole tree does not build; using a stand-alone build" >&2
  build="${TMPDIR:-/tmp}/kivara-import-bench-build"
  cmake -S "$root/bench/import" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j2 --target thumbnail_bench >/dev/null
  bench="$build/import/thumbnail_bench"
fi

command -v convert >/dev/null || echo "ImageMagick's convert not found: its column will read nan" >&2
exec "$bench" "$@"

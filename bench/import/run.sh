#!/usr/bin/env bash
# Builds thumbnail_bench and runs it: thumbnail speed against vips_thumbnail and
# ImageMagick's convert, 500 imports one by one against two at a time, and the
# resident memory before, at the peak of and after a 100 MP PNG import and a
# GIF with a 10000 x 10000 screen. Prints figures only. Arguments go to the
# benchmark (--memory-only 1 runs the memory figures alone):
#   bench/import/run.sh [--corpus DIR] [--files N] [--imports N] [--repeat N] [--memory-only 1]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build=$("$root/scripts/build-target.sh" thumbnail_bench)
command -v convert >/dev/null || echo "ImageMagick's convert not found: its column will read nan" >&2
exec "$build/bench/import/thumbnail_bench" "$@"

#!/usr/bin/env bash
# Builds thumbnail_bench and runs it: thumbnail speed against vips_thumbnail and
# ImageMagick's convert, and 500 imports one by one against two at a time.
# Prints figures only. Arguments go to the benchmark:
#   bench/import/run.sh [--corpus DIR] [--files N] [--imports N] [--repeat N]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build=$("$root/scripts/build-target.sh" thumbnail_bench)
command -v convert >/dev/null || echo "ImageMagick's convert not found: its column will read nan" >&2
exec "$build/native/library/import/thumbnail_bench" "$@"

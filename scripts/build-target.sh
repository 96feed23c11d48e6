#!/usr/bin/env bash
# Builds one target of the tree (configuring build/ first if needed) and prints
# the path of the build folder. Used by the benchmark scripts.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KIVARA_BUILD_DIR:-$root/build}"
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"$(nproc)" --target "$1" >/dev/null
echo "$build"

#!/usr/bin/env bash
# Takes the screenshots the AppStream metainfo names from the real app
# (headless, with test hooks, on a throw-away library of generated pictures)
# and writes them into packaging/screenshots/, or the folder given.
#
#   scripts/screenshots.sh [FOLDER]
#
# Builds first (with the developer hooks, as the tests do); commit the results.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$root/packaging/screenshots}")"
export KIVARA_BUILD_DIR="${KIVARA_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh" --developer-hooks
cd "$root/tests"
npx vite-node screenshots/take.ts "$out"

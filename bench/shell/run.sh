#!/usr/bin/env bash
# Builds kivara and prints the window shell's figures: command round trip, file
# reads through the file scheme and the command channel, start to first paint.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export KIVARA_BUILD_DIR=$("$root/scripts/build-target.sh" kivara)
cd "$root/tests"
exec npx vite-node "$root/bench/shell/shell-bench.ts"

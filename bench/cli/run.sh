#!/usr/bin/env bash
# A folder of many images on the command line (open-folder.ts): the time to
# import it, the slowest read meanwhile, a later start's hand-off. Prints
# figures only.
#   bench/cli/run.sh [FILES]   (10000 by default)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build=$("$root/scripts/build-target.sh" kivara)
cd "$root/tests"
KIVARA_BUILD_DIR="$build" npx vite-node ../bench/cli/open-folder.ts "$@"

#!/bin/sh
# Builds and runs the start-up recovery benchmark: a scratch data directory
# with N library files and N thumbnails (hard links to one file each, so the
# disk holds little), a database with a row for all but a few, then the
# recovery after a kill (a full listing) and after an orderly exit (the
# marker). Arguments go to recovery_bench: --names N --orphans N --dir PATH
# (a scratch folder is made there), --keep DIR (the library is made in DIR
# once and used again by later runs; remove it yourself).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$("$root/scripts/build-target.sh" recovery_bench)
exec "$build/bench/recovery/recovery_bench" "$@"

#!/usr/bin/env bash
# The library at scale, in the running app. Builds (once, then kept) a
# synthetic library of --rows entries and one of 100 (see library.ts: a few
# hundred imported images, every other entry hard links to them, rows written
# in large batches through kivara-sql-cli), then prints each figure beside its
# goal, the load average at start and end, and a summary. Asserts nothing; a
# figure the product cannot give yet prints as n/a with the reason.
#
#   bench/grid/run.sh [--rows N] [--distinct N] [--fresh] [--only PARTS]
#                     [--starts N] [--warmup N] [--reps N] [--scroll-to N] [--scroll-far N]
#                     [--pss-cap MB] [--paging-budget S] [--big-file-mb N]
#
# PARTS, comma-separated (all by default, in this order):
#   start     process start to the first 100 thumbnails painted, at N rows and
#             on the 100-entry library, taking turns (--starts each, median),
#             after --warmup (1) untimed starts of each
#   paging    each further page (reaching the end of what is loaded to the new
#             cards painted) to --scroll-to cards (5,000), PSS of all
#             processes there, frame times scrolling them, then on to
#             --scroll-far cards (50,000) and PSS again; paging stops early
#             past --pss-cap MB (6,000) or --paging-budget seconds (900)
#   filters   full-text search, tag filter, type filter and "!tag": from Enter
#             or click to the filtered first page painted (--reps each)
#   io        main-thread stall while the page reads a --big-file-mb (400) MB
#             file through shellfs://; plugin:fs|stat round trips while a
#             20-file drop imports; 20 imports under a burst of 200 grid
#             queries against alone (until their rows are in)
#   recovery  a kill -9, then 20 library files without rows: when their rows
#             are back after the next start, and that start's first paint
#   writes    a tag save, a description save and a delete: the time the UI's
#             repository spends in the database (kivara-sql-cli, app stopped)
#   selection Select All over every entry (Ctrl+A to all counted as selected,
#             and the read alone), one tag added to and taken from every entry
#
# --entries N is the old name of --rows N. The libraries are kept under
# $TMPDIR/kivara-grid-bench/<rows>-<distinct>/ (--fresh makes them again).
# Building 1,000,000 rows takes some minutes and about 1.1 GB of disk (the
# database); try --rows 1000 --scroll-to 300 --scroll-far 0 first. KIVARA_BENCH_LOG=file
# appends the summary lines to that file; KIVARA_BENCH_PSS_DETAIL=1 prints
# each process's share of the memory figures.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export KIVARA_BUILD_DIR="${KIVARA_BUILD_DIR:-$root/build}"
# The drops arrive through the test hooks, which only a build with the
# developer hooks honours.
if [ -f "$KIVARA_BUILD_DIR/build.ninja" ]; then
  cmake -S "$root" -B "$KIVARA_BUILD_DIR" -DKIVARA_DEVELOPER_HOOKS=ON >/dev/null
else
  "$root/scripts/build.sh" >/dev/null
fi
build=$("$root/scripts/build-target.sh" kivara)
"$root/scripts/build-target.sh" kivara-sql-cli >/dev/null
cd "$root/tests"
KIVARA_BUILD_DIR="$build" KIVARA_SQL_CLI="$build/kivara-sql-cli" npx vite-node ../bench/grid/grid-bench.ts -- "$@"

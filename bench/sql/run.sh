#!/bin/sh
# Builds and runs the database bridge benchmark (release build, private build
# folder). Arguments go to sql_bench: --rows N --iterations N.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${SQL_BENCH_BUILD:-$here/../../build/bench-sql}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target sql_bench
exec "$build/sql_bench" "$@"

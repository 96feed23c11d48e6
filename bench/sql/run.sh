#!/bin/sh
# Builds and runs the database bridge benchmark. Arguments go to sql_bench:
# --rows N --iterations N.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$("$root/scripts/build-target.sh" sql_bench)
exec "$build/bench/sql/sql_bench" "$@"

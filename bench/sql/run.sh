#!/bin/sh
# Builds and runs the database bridge benchmark: the bridge against the raw
# SQLite API, then 20 imports alone against 20 imports while 200 page queries
# run. Arguments go to sql_bench:
# --rows N --iterations N --imports N --queries N --repeat N.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$("$root/scripts/build-target.sh" sql_bench)
exec "$build/bench/sql/sql_bench" "$@"

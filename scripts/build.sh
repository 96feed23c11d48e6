#!/usr/bin/env bash
# Builds the UI bundle and the kivara executable (with its native tests) into build/.
#
#   scripts/build.sh [--developer-hooks | --no-developer-hooks]
#
# A build with the developer hooks (the default here, and what scripts/test.sh
# and scripts/dev.sh ask for) honours KIVARA_TEST_HOOKS and KIVARA_DEV_URL; one
# without (scripts/run.sh, and any plain cmake build) ignores them and says so.
# The choice goes to cmake on every run, and only one small file depends on it,
# so switching between the two rebuilds that file alone.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KIVARA_BUILD_DIR:-$root/build}"
hooks=ON
for arg in "$@"; do
  case "$arg" in
    --developer-hooks) hooks=ON ;;
    --no-developer-hooks) hooks=OFF ;;
    *) echo "usage: scripts/build.sh [--developer-hooks | --no-developer-hooks]" >&2; exit 2 ;;
  esac
done
options=(-DKIVARA_DEVELOPER_HOOKS="$hooks")
if [ ! -f "$build/build.ninja" ]; then
  options+=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  # A compiler cache, where present, makes rebuilds in fresh folders cheap.
  if command -v ccache >/dev/null 2>&1; then
    options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
fi
cmake -S "$root" -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"

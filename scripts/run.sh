#!/usr/bin/env bash
# Sets up, builds and starts kivara.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KIVARA_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" --no-developer-hooks
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "kivara is built ($build/kivara), but this machine has no display to show its window on."
  echo "Run it from a desktop session, or under a virtual display: xvfb-run -a $build/kivara"
  exit 0
fi
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
exec "$build/kivara"

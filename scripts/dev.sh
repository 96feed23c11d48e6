#!/usr/bin/env bash
# Development loop for the UI: starts Vite's dev server, then kivara with
# KIVARA_DEV_URL pointing at it, so the windows load the UI from Vite with hot
# reload instead of the embedded bundle. Vite is stopped when kivara exits.
# Arguments go to kivara. KIVARA_DEV_URL may name another local port.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KIVARA_BUILD_DIR:-$root/build}"
url="${KIVARA_DEV_URL:-http://localhost:5173}"
port="${url##*:}"
port="${port%%/*}"
if ! [[ "$port" =~ ^[0-9]+$ ]]; then
  echo "KIVARA_DEV_URL must name a port, as in http://localhost:5173 (got \"$url\")" >&2
  exit 1
fi

"$root/scripts/setup.sh"
"$root/scripts/build.sh" --developer-hooks

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display to show kivara's window on: run this from a desktop session," >&2
  echo "under xvfb-run -a, or headless with QT_QPA_PLATFORM=offscreen." >&2
  exit 1
fi

# Vite's keyboard shortcuts would read the terminal from the background and
# stop it, so its input is closed.
(cd "$root/ui" && exec node_modules/.bin/vite --port "$port" --strictPort --clearScreen false </dev/null) &
vite=$!
trap 'kill "$vite" 2>/dev/null || true; wait "$vite" 2>/dev/null || true' EXIT

for _ in $(seq 1 300); do
  kill -0 "$vite" 2>/dev/null || { echo "Vite did not start" >&2; exit 1; }
  node -e 'fetch(process.argv[1]).then((r) => process.exit(r.ok ? 0 : 1), () => process.exit(1))' "$url/" && break
  sleep 0.2
done

if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
# kivara runs in the background so that a signal to this script reaches it at
# once (bash would hold a trap until a foreground child ends).
KIVARA_DEV_URL="$url" "$build/kivara" "$@" &
app=$!
trap 'kill "$app" 2>/dev/null || true' INT TERM
status=0
while kill -0 "$app" 2>/dev/null; do
  status=0
  wait "$app" || status=$?
done
exit "$status"

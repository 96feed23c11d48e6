#!/usr/bin/env bash
# Installs what a Debian 12 machine lacks to build, run and test kivara.
# Safe to run again: it installs only what is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin
  libgl-dev libvips-dev liblcms2-dev libsqlite3-dev libsodium-dev libarchive-dev libgtest-dev
  xvfb xauth fonts-dejavu-core
  # gdbus asks the file manager to show a file; the tests run a private
  # session bus (dbus-daemon) and a small release server (python3).
  libglib2.0-bin dbus-daemon python3
  # Qt's WebP reader: the clipboard offers a WebP's first frame as PNG too.
  qt6-image-formats-plugins
  # The clipboard tests read and set the X clipboard as another program would.
  xclip
  # The image downloads' tests make a throw-away certificate authority for an
  # https server on 127.0.0.1.
  openssl
  # scripts/make-icons.sh renders the icon's PNG sizes (rsvg-convert) and
  # packs the Windows and macOS bundle icons (icotool, png2icns).
  librsvg2-bin icoutils icnsutils
  # The launcher entry and the AppStream metainfo are checked by their own
  # validators in the test command.
  desktop-file-utils appstream
  # The same test reads the window's class and icon from the X server.
  x11-utils
  # scripts/release.sh signs the release archive; tests/release/run.sh makes a
  # throw-away key with it.
  minisign
)
# Vite and Vitest need Node.js 18 or later; Debian 12's own is 18.
node_major() { node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0; }
if ! command -v node >/dev/null 2>&1 || [ "$(node_major)" -lt 18 ]; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "$(node_major)" -lt 18 ]; then
  echo "Node.js $(node --version 2>/dev/null) comes first on PATH; kivara's UI build needs 18 or later (Debian's is /usr/bin/node)." >&2
  exit 1
fi

# npm packages, re-installed only when the lock file changed.
for dir in ui tests; do
  [ -f "$root/$dir/package-lock.json" ] || continue
  stamp="$root/$dir/node_modules/.installed-lock"
  if [ ! -f "$stamp" ] || ! cmp -s "$root/$dir/package-lock.json" "$stamp"; then
    (cd "$root/$dir" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$root/$dir/package-lock.json" "$stamp"
  fi
done

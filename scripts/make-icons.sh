#!/usr/bin/env bash
# Renders kivara's icon from its drawings in packaging/icons/ into every file
# that ships it. The results are committed, so a build needs no renderer; run
# this again after changing a drawing (Debian: librsvg2-bin, icoutils,
# icnsutils; scripts/setup.sh installs them).
#
#   packaging/icons/app.kivara.desktop.svg     the drawing: 32 px and up, and the scalable icon
#   packaging/icons/app.kivara.desktop-24.svg  22 and 24 px, on whole pixels
#   packaging/icons/app.kivara.desktop-16.svg  16 px, on whole pixels
#
# writes
#   packaging/icons/hicolor/<N>x<N>/apps/app.kivara.desktop.png   the launcher's sizes
#   packaging/icons/bundle/{32x32.png,128x128.png,128x128@2x.png,icon.icns,icon.ico}
#   ui/public/favicon.png                                          the page icon
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
icons="$root/packaging/icons"
name=app.kivara.desktop

for tool in rsvg-convert icotool png2icns; do
  command -v "$tool" >/dev/null 2>&1 || { echo "make-icons: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# render SIZE OUT: the drawing made for that size.
render() {
  local size=$1 out=$2
  case "$size" in
    16) rsvg-convert -w 16 -h 16 "$icons/$name-16.svg" -o "$out" ;;
    24) rsvg-convert -w 24 -h 24 "$icons/$name-24.svg" -o "$out" ;;
    # The 24 px drawing has a pixel of margin all round: 22 px is it without
    # that margin, so every edge stays on a whole pixel.
    22) rsvg-convert -w 24 -h 24 --page-width 22 --page-height 22 --left=-1 --top=-1 "$icons/$name-24.svg" -o "$out" ;;
    *) rsvg-convert -w "$size" -h "$size" "$icons/$name.svg" -o "$out" ;;
  esac
}

for size in 16 22 24 32 48 64 128 256 512 1024; do
  render "$size" "$work/$size.png"
done

rm -rf "$icons/hicolor"
for size in 16 22 24 32 48 64 128 256 512; do
  mkdir -p "$icons/hicolor/${size}x${size}/apps"
  cp "$work/$size.png" "$icons/hicolor/${size}x${size}/apps/$name.png"
done

bundle="$icons/bundle"
rm -rf "$bundle"
mkdir -p "$bundle"
cp "$work/32.png" "$bundle/32x32.png"
cp "$work/128.png" "$bundle/128x128.png"
cp "$work/256.png" "$bundle/128x128@2x.png"
# The 256 px image is stored as PNG (the format allows it), the others as bitmaps.
icotool --create -o "$bundle/icon.ico" "$work/16.png" "$work/22.png" "$work/24.png" "$work/32.png" \
  "$work/48.png" "$work/64.png" "$work/128.png" --raw="$work/256.png"
png2icns "$bundle/icon.icns" "$work/16.png" "$work/32.png" "$work/48.png" "$work/128.png" "$work/256.png" \
  "$work/512.png" "$work/1024.png" >/dev/null

cp "$work/64.png" "$root/ui/public/favicon.png"
echo "make-icons: wrote $icons/hicolor, $bundle and ui/public/favicon.png"

#!/bin/sh
# Puts kivara in place from an unpacked release archive and adds its launcher
# entry for the user who runs it; or takes both away again. Run --help for
# the details. It lies at the top of every kivara folder installation, so the
# copy in an installed folder can remove that installation.
set -eu

product=kivara
marker=share/kivara/installation

usage() {
  cat <<EOF
Usage: ./install.sh [--prefix DIR]
       ./install.sh --uninstall [--prefix DIR] [--keep-files]

Run from the kivara/ folder of an unpacked release archive
(kivara-VERSION-linux-x86_64.tar.gz).

Without --uninstall: copies this folder to DIR, replacing an earlier kivara
installation there as a whole, then adds the launcher entry and icons for the
user running it (under \${XDG_DATA_HOME:-~/.local/share}). DIR must be missing,
empty or a kivara installation; folders shared with other software (/, /usr,
/opt, your home folder, ...) are refused. kivara updates itself by replacing
DIR, which takes write access to the folder holding DIR (for /opt/kivara:
root's).

  --prefix DIR   where kivara goes; by default /opt/kivara when run as root,
                 ~/.local/opt/kivara otherwise. Run from an installed folder
                 without --prefix, only the launcher entry is added again.

With --uninstall: removes the launcher entry (when it starts the kivara in DIR)
and its icons, then the folder DIR. The library (your images and the
database) and kivara's settings are never touched.

  --prefix DIR   the installation to remove; by default the folder this script
                 lies in when it is an installation the launcher entry starts,
                 else /opt/kivara as root, ~/.local/opt/kivara otherwise
  --keep-files   remove only the launcher entry and icons, keep the folder

Exit status: 0 done, 1 refused or failed (nothing half done), 2 bad arguments.
EOF
}

fail() {
  printf 'install.sh: %s\n' "$*" >&2
  exit 1
}

bad_usage() {
  printf 'install.sh: %s\n' "$*" >&2
  printf 'Try ./install.sh --help\n' >&2
  exit 2
}

say() { printf '%s\n' "$*"; }

uninstall=0
keep_files=0
prefix=""
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --uninstall) uninstall=1 ;;
    --keep-files) keep_files=1 ;;
    --prefix)
      [ $# -ge 2 ] || bad_usage "--prefix needs a folder"
      [ -n "$2" ] || bad_usage "--prefix needs a folder"
      prefix="$2"
      shift
      ;;
    --prefix=*)
      prefix="${1#--prefix=}"
      [ -n "$prefix" ] || bad_usage "--prefix needs a folder"
      ;;
    *) bad_usage "unknown argument: $1" ;;
  esac
  shift
done
if [ "$keep_files" -eq 1 ] && [ "$uninstall" -eq 0 ]; then
  bad_usage "--keep-files goes with --uninstall"
fi

[ -n "${HOME:-}" ] || fail "HOME is not set: the launcher entry goes into the user's own folders"

# The folder this script lies in: an unpacked archive's kivara/, or an
# installation.
here=$(cd "$(dirname "$0")" && pwd -P)

default_prefix() {
  if [ "$(id -u)" -eq 0 ]; then
    printf '%s\n' /opt/kivara
  else
    printf '%s\n' "$HOME/.local/opt/kivara"
  fi
}

# An absolute path without "." or ".." parts and without a trailing "/"; the
# folder itself need not exist yet, only its nearest existing ancestor, whose
# links are resolved.
absolute() {
  case "$1" in
    /*) p="$1" ;;
    *) p="$(pwd -P)/$1" ;;
  esac
  rest=""
  while [ ! -d "$p" ]; do
    base=$(basename "$p")
    case "$base" in
      . | ..) fail "give --prefix without . or .. in its missing part: $1" ;;
    esac
    rest="/$base$rest"
    p=$(dirname "$p")
  done
  p=$(cd "$p" && pwd -P)
  [ "$p" = / ] && p=""
  printf '%s\n' "$p$rest"
}

is_installation() { [ -f "$1/$marker" ] && [ -x "$1/$product" ]; }

# The self-update and this script replace the whole folder: never one that
# other software or the user's own files share.
refuse_shared() {
  home=$(cd "$HOME" 2>/dev/null && pwd -P || printf '%s' "$HOME")
  case "$1" in
    "" | /usr | /usr/local | /opt | /bin | /sbin | /lib | /etc | /var | /tmp | /home | /root | /srv | /mnt | /media | "$home" | "$home/.local" | "$home/.local/opt" | "$home/.local/share")
      fail "kivara installs into a folder of its own (such as /opt/kivara), not ${1:-/}"
      ;;
  esac
}

data_home=${XDG_DATA_HOME:-$HOME/.local/share}
apps_dir="$data_home/applications"
icons_dir="$data_home/icons"

# A value for the launcher entry's Exec key: the program quoted as the desktop
# entry format asks (inside double quotes a backslash before " ` $ and \),
# then escaped as every string value is (\ doubled) and % doubled.
exec_value() {
  printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g' | sed -e 's/^/"/' -e 's/$/"/'
}

# A plain string value (TryExec): \ doubled.
string_value() { printf '%s' "$1" | sed -e 's/\\/\\\\/g'; }

# The icon names an installation carries (app.kivara.desktop, ...).
icon_names() {
  if [ -d "$1/share/icons/hicolor" ]; then
    find "$1/share/icons/hicolor" -path '*/apps/*' -type f \( -name '*.png' -o -name '*.svg' \) -exec basename {} \; |
      sed -e 's/\.[^.]*$//' | sort -u
  fi
}

# The user's copy of a launcher entry starts the kivara of folder $2.
entry_starts() {
  grep -qF "Exec=$(exec_value "$2/$product")" "$1" 2>/dev/null
}

refresh_caches() {
  if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database -q "$apps_dir" 2>/dev/null || true
  fi
  if [ -d "$icons_dir/hicolor" ] && command -v gtk-update-icon-cache >/dev/null 2>&1; then
    gtk-update-icon-cache -q -t -f "$icons_dir/hicolor" 2>/dev/null || true
  fi
}

add_launcher_entry() {
  folder="$1"
  program="$folder/$product"
  added=0
  for entry in "$folder"/share/applications/*.desktop; do
    [ -f "$entry" ] || continue
    mkdir -p "$apps_dir"
    name=$(basename "$entry")
    exec_program=$(exec_value "$program" | sed -e 's/[\\&|]/\\&/g')
    try_exec=$(string_value "$program" | sed -e 's/[\\&|]/\\&/g')
    tmp="$apps_dir/.$name.tmp.$$"
    # Exec's program (its first word) and TryExec become the installed
    # executable; the arguments (%U) stay.
    sed -e "s|^Exec=[^ ]*|Exec=$exec_program|" -e "s|^TryExec=.*|TryExec=$try_exec|" "$entry" >"$tmp"
    chmod 0644 "$tmp"
    mv -f "$tmp" "$apps_dir/$name"
    say "Added the launcher entry $apps_dir/$name"
    added=1
  done
  if [ -d "$folder/share/icons/hicolor" ]; then
    (cd "$folder/share/icons" && find hicolor -path '*/apps/*' -type f \( -name '*.png' -o -name '*.svg' \)) |
      while IFS= read -r icon; do
        mkdir -p "$icons_dir/$(dirname "$icon")"
        cp -f "$folder/share/icons/$icon" "$icons_dir/$icon"
        chmod 0644 "$icons_dir/$icon"
      done
    say "Added the icons under $icons_dir/hicolor"
  fi
  [ "$added" -eq 1 ] || say "This release carries no launcher entry; start kivara as $program"
  refresh_caches
}

remove_launcher_entry() {
  folder="$1"
  ours=0
  for entry in "$folder"/share/applications/*.desktop; do
    [ -f "$entry" ] || continue
    name=$(basename "$entry")
    if [ -f "$apps_dir/$name" ]; then
      if entry_starts "$apps_dir/$name" "$folder"; then
        rm -f "$apps_dir/$name"
        say "Removed the launcher entry $apps_dir/$name"
        ours=1
      else
        say "Left $apps_dir/$name: it starts another kivara"
      fi
    fi
  done
  # The icons belong to the entry: another installation's entry keeps them.
  if [ "$ours" -eq 1 ] && [ -d "$icons_dir/hicolor" ]; then
    icon_names "$folder" | while IFS= read -r icon; do
      find "$icons_dir/hicolor" -path '*/apps/*' \( -name "$icon.png" -o -name "$icon.svg" \) -type f -exec rm -f {} +
    done
    say "Removed its icons under $icons_dir/hicolor"
  fi
  refresh_caches
}

if [ "$uninstall" -eq 1 ]; then
  if [ -n "$prefix" ]; then
    target=$(absolute "$prefix")
  else
    target=""
    # The installation this script lies in, when the user's launcher starts it.
    for entry in "$here"/share/applications/*.desktop; do
      [ -f "$entry" ] || continue
      if entry_starts "$apps_dir/$(basename "$entry")" "$here"; then target="$here"; fi
    done
    [ -n "$target" ] || target=$(absolute "$(default_prefix)")
  fi
  refuse_shared "$target"
  is_installation "$target" || fail "no kivara installation in $target (give its folder with --prefix)"
  remove_launcher_entry "$target"
  if [ "$keep_files" -eq 1 ]; then
    say "Kept the folder $target"
  else
    # Renamed first, so that a removal cut short leaves no half installation
    # that still looks like one.
    gone="$(dirname "$target")/.$(basename "$target").uninstall-$$"
    mv "$target" "$gone" || fail "could not remove $target"
    rm -rf "$gone"
    say "Removed $target"
  fi
  exit 0
fi

is_installation "$here" || fail "$here is not an unpacked kivara release (it lacks $marker or the $product executable)"
[ -n "$prefix" ] || prefix=$(default_prefix)
target=$(absolute "$prefix")
refuse_shared "$target"

if [ "$target" = "$here" ]; then
  # Already in place (run from the installation itself): the launcher entry only.
  add_launcher_entry "$target"
  exit 0
fi
case "$target/" in
  "$here"/*) fail "$target lies inside the folder being installed" ;;
esac
case "$here/" in
  "$target"/*) fail "the folder being installed lies inside $target" ;;
esac
if [ -e "$target" ] || [ -L "$target" ]; then
  if [ -L "$target" ] || [ ! -d "$target" ]; then
    fail "$target exists and is not a folder"
  fi
  if ! is_installation "$target" && [ -n "$(ls -A "$target")" ]; then
    fail "$target exists and is not a kivara installation; choose another --prefix"
  fi
fi

parent=$(dirname "$target")
mkdir -p "$parent" || fail "could not create $parent"
[ -w "$parent" ] || fail "cannot write into $parent (run as root for /opt, or choose --prefix)"

# Copied beside the target first (same file system), then renamed into place:
# a failure or a kill leaves either the old installation or the new one.
staging="$parent/.$(basename "$target").install-$$"
old="$parent/.$(basename "$target").replaced-$$"
cleanup() { rm -rf "$staging"; }
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
rm -rf "$staging"
mkdir "$staging"
cp -R -p "$here/." "$staging/" || fail "could not copy kivara into $parent"
sync 2>/dev/null || true
if [ -d "$target" ]; then
  mv "$target" "$old" || fail "could not move the earlier $target aside"
  if ! mv "$staging" "$target"; then
    mv "$old" "$target" || true
    fail "could not put kivara in place at $target"
  fi
  rm -rf "$old"
  say "Replaced the kivara installation in $target"
else
  mv "$staging" "$target" || fail "could not put kivara in place at $target"
  say "Installed kivara in $target"
fi
trap - EXIT

add_launcher_entry "$target"

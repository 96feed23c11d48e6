#!/usr/bin/env bash
# Checks a built Debian package of kivara without installing it (no root):
#
#   tests/package/check-deb.sh dist/kivara_<version>_<arch>.deb
#
# - its control fields, and Depends: a package for every library the
#   executable links (dpkg-shlibdeps' work) plus those it loads at run time
#   without linking them;
# - its files: everything under /usr and owned by root, the executable at
#   /usr/bin/kivara, the copyright file, the desktop integration when the
#   install rules have one, and never the self-updating folder's marker;
# - the packaged executable, unpacked into a temporary folder: every library
#   it links is found, it carries no update key (so it can never check for
#   updates: the package manager updates it), `--version` names the package's
#   version, and it starts, opens a library in a home of its own and says
#   nothing about updates.
#
# Prints one line per check and exits 1 when any fails. Making the package
# takes a full Release build (scripts/package.sh), so the default test command
# does not run this; the release test does.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"

if (($# != 1)) || [ ! -f "$1" ]; then
  echo "usage: tests/package/check-deb.sh PACKAGE.deb  (an existing file)" >&2
  exit 2
fi
deb="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
for tool in dpkg dpkg-deb readelf ldd python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "tests/package/check-deb.sh: $tool is missing" >&2; exit 2; }
done

failures=0
pass() { echo "ok   $*"; }
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
check() { # check DESCRIPTION COMMAND...: passes when the command succeeds
  local what="$1"
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
show() { sed 's/^/       /' "$@" | head -n 40; }

work="$(mktemp -d "${TMPDIR:-/tmp}/kivara-check-deb.XXXXXX")"
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then
    kill -KILL "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# --- control fields ----------------------------------------------------------
if ! dpkg-deb -I "$deb" >"$work/info" 2>&1; then
  echo "FAIL $deb is not a Debian package:"
  show "$work/info"
  exit 1
fi
field() { dpkg-deb -f "$deb" "$1" 2>/dev/null; }
version="$(field Version)"
arch="$(field Architecture)"
check "Package is kivara" [ "$(field Package)" = kivara ]
check "the file is named kivara_<Version>_<Architecture>.deb ($(basename "$deb"))" \
  [ "$(basename "$deb")" = "kivara_${version}_${arch}.deb" ]
check "Architecture is this machine's ($arch)" [ "$arch" = "$(dpkg --print-architecture)" ]
check "Section is graphics" [ "$(field Section)" = graphics ]
for f in Maintainer Homepage; do
  check "$f is set ($(field "$f"))" [ -n "$(field "$f")" ]
done
check "Description has a summary and a longer text" [ "$(field Description | wc -l)" -ge 2 ]

tr ',' '\n' <<<"$(field Depends)" | sed 's/^ *//;s/ *$//' | grep -v '^$' >"$work/depends"
entry='[a-z0-9][a-z0-9.+-]+(:[a-z0-9]+)?( \((<<|<=|=|>=|>>) [0-9A-Za-z.+~:-]+\))?'
if grep -vxE "$entry( \| $entry)*" "$work/depends" >"$work/bad-depends"; then
  fail "every Depends entry is a package name with an optional version; these are not:"
  show "$work/bad-depends"
else
  pass "Depends has $(wc -l <"$work/depends") entries, each a package with an optional version"
fi
depended() { # depended PACKAGE: Depends names it (first of an entry's alternatives)
  awk '{ sub(/:.*/, "", $1); print $1 }' "$work/depends" | grep -qxF "$1"
}
# Loaded at run time with no link to show for it: the web engine's renderer
# process and Qt's platform plugins.
for p in libqt6webenginecore6-bin qt6-qpa-plugins; do
  check "Depends names $p" depended "$p"
done

# --- files -------------------------------------------------------------------
dpkg-deb -c "$deb" >"$work/contents"
# "-rwxr-xr-x root/root 123 2026-01-01 00:00 ./usr/bin/kivara": the path from
# the sixth field on (a link adds " -> target").
awk '{ p = $6; for (i = 7; i <= NF; i++) p = p " " $i; print p }' "$work/contents" | sed 's/ -> .*//' >"$work/paths"
has() { grep -qxF "$1" "$work/paths"; }
if grep -vE '^\./(usr(/.*)?)?$' "$work/paths" >"$work/outside"; then
  fail "every file lies under /usr; these do not:"
  show "$work/outside"
else
  pass "every file lies under /usr ($(wc -l <"$work/paths") entries)"
fi
all_root() { ! awk '$2 != "root/root"' "$work/contents" | grep -q .; }
check "every file is owned by root/root" all_root
check "/usr/bin/kivara is an executable for everyone" grep -qE '^-rwxr-xr-x .* \./usr/bin/kivara$' "$work/contents"
check "/usr/share/doc/kivara/copyright is there" has ./usr/share/doc/kivara/copyright
no_marker() { ! grep -q 'share/kivara/installation$' "$work/paths"; }
check "no installation marker (share/kivara/installation): never updated in place" no_marker

# The desktop integration comes through the install rules of packaging/linux;
# when they install anything, the package must carry all of it.
if grep -qE '^[[:space:]]*install[[:space:]]*\(' "$root/packaging/linux/CMakeLists.txt" 2>/dev/null; then
  desktop=./usr/share/applications/app.kivara.desktop.desktop
  check "the launcher entry $desktop is there" has "$desktop"
  check "an icon named app.kivara.desktop is under /usr/share/icons/hicolor" \
    grep -qE '^\./usr/share/icons/hicolor/[^/]+/apps/app\.kivara\.desktop\.(png|svg)$' "$work/paths"
  check "the AppStream metainfo is there" has ./usr/share/metainfo/app.kivara.desktop.metainfo.xml
  desktop_integration=1
else
  echo "skip the desktop integration: packaging/linux installs nothing yet"
  desktop_integration=0
fi

# --- the packaged executable -------------------------------------------------
unpacked="$work/unpacked"
dpkg-deb -x "$deb" "$unpacked"
kivara="$unpacked/usr/bin/kivara"
if [ ! -x "$kivara" ]; then
  fail "the package unpacks with an executable usr/bin/kivara"
  echo "$failures check(s) failed"
  exit 1
fi
check "the copyright file is the project's LICENSE" cmp -s "$unpacked/usr/share/doc/kivara/copyright" "$root/LICENSE"
if ((desktop_integration)) && [ -f "$unpacked/usr/share/applications/app.kivara.desktop.desktop" ]; then
  entry_file="$unpacked/usr/share/applications/app.kivara.desktop.desktop"
  # /usr/bin is on every PATH, so the entry names the executable alone.
  check "the launcher entry starts kivara from PATH (Exec=kivara %U)" grep -qx 'Exec=kivara %U' "$entry_file"
  check "the launcher entry's icon is app.kivara.desktop" grep -qx 'Icon=app.kivara.desktop' "$entry_file"
fi

if ldd "$kivara" >"$work/ldd" 2>&1 && ! grep -q 'not found' "$work/ldd"; then
  pass "every library kivara links is found"
else
  fail "every library kivara links is found:"
  grep 'not found' "$work/ldd" | show
fi

# Each library the executable links directly must come with a package that
# Depends names: what dpkg-shlibdeps is there for.
readelf -d "$kivara" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' >"$work/needed"
missing=()
while read -r lib; do
  path="$(awk -v l="$lib" '$1 == l && $3 ~ /^\// { print $3; exit }' "$work/ldd")"
  [ -n "$path" ] || continue # reported above
  owner=""
  for candidate in "$path" "$(readlink -f "$path")" "${path#/usr}" "/usr$path"; do
    owner="$(dpkg -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1)"
    [ -n "$owner" ] && break
  done
  if [ -z "$owner" ]; then
    missing+=("$lib (no package owns $path)")
  elif ! depended "$owner"; then
    missing+=("$lib (from $owner)")
  fi
done <"$work/needed"
if ((${#missing[@]})); then
  fail "Depends names the package of every linked library; missing:"
  printf '       %s\n' "${missing[@]}"
else
  pass "Depends names the package of each of the $(wc -l <"$work/needed") libraries kivara links"
fi

# An update key is the Base64 of a minisign public-key file, so it begins
# with the Base64 of "untrusted comment:"; a build without one cannot check.
# The executable may hold it as UTF-8 or as UTF-16 (a QString literal).
check "the executable carries no update key" python3 - "$kivara" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
prefix = "dW50cnVzdGVkIGNvbW1lbnQ6"
sys.exit(1 if prefix.encode() in data or prefix.encode("utf-16-le") in data else 0)
EOF

# run_app NAME ARGS...: runs the unpacked kivara headless in a home of its
# own until it ends by itself, or until it has opened its library (its line
# "Setting up database ..."), when it is asked to end (SIGTERM). Sets
# app_status (the exit status) and app_opened (1 when it opened a library).
run_app() {
  local name="$1"
  shift
  local home="$work/home-$name"
  mkdir -p "$home/.runtime"
  chmod 700 "$home/.runtime"
  local -a env=(
    PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home/.runtime" QT_QPA_PLATFORM=offscreen
    QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --no-first-run --disable-background-networking --disable-component-update"
  )
  # The web engine's sandbox refuses to run as root.
  [ "$(id -u)" -ne 0 ] || env+=(QTWEBENGINE_DISABLE_SANDBOX=1)
  env -i "${env[@]}" "$kivara" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null &
  app_pid=$!
  app_opened=0
  # Generous: a busy machine starts the web engine slowly.
  local deadline=$((SECONDS + 240)) asked=0 state
  while :; do
    # Ended: gone, or a zombie until it is waited for ("pid (kivara) Z ...").
    state="$(cut -d' ' -f3 "/proc/$app_pid/stat" 2>/dev/null)"
    [ -z "$state" ] || [ "$state" = Z ] && break
    if ((!asked)) && grep -q '^Setting up database ' "$work/$name.out"; then
      app_opened=1
      asked=1
      kill -TERM "$app_pid"
      deadline=$((SECONDS + 60))
    fi
    if ((SECONDS > deadline)); then
      echo "       kivara $* did not end in time; killed"
      kill -KILL "$app_pid"
      break
    fi
    sleep 0.2
  done
  wait "$app_pid"
  app_status=$?
  app_pid=""
}

expected_version="${version//\~/-}" # dpkg's "~" is the semantic version's "-"
run_app version --version
if ((app_opened)); then
  echo "skip kivara --version: this build has no such option (it started the app)"
elif [ "$app_status" -eq 0 ] && [ "$(head -n 1 "$work/version.out")" = "kivara $expected_version" ]; then
  pass "kivara --version prints \"kivara $expected_version\""
else
  fail "kivara --version prints \"kivara $expected_version\" (status $app_status):"
  show "$work/version.out" "$work/version.err"
fi

run_app start
if ((app_opened)) && [ "$app_status" -eq 0 ]; then
  pass "kivara starts headless, opens a library and ends in order on SIGTERM"
else
  fail "kivara starts headless, opens a library and ends in order on SIGTERM (status $app_status):"
  show "$work/start.out" "$work/start.err"
fi
# A package manager updates this kivara: nothing about its own update check
# belongs on every start's standard error.
if grep -E '^update( check)?:' "$work/start.err" >"$work/update-lines"; then
  fail "kivara says nothing about updates at start; it said:"
  show "$work/update-lines"
else
  pass "kivara says nothing about updates at start"
fi

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"

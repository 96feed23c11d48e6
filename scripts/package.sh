#!/usr/bin/env bash
# Builds kivara's Debian package: a Release build in the system layout (under
# /usr, no developer hooks, no update key: the package manager updates it),
# then CPack's DEB generator.
#
#   scripts/package.sh [--out DIR] [--build-dir DIR] [--version V]
#
#   --out DIR        where the .deb goes (default dist/)
#   --build-dir DIR  the build folder (default build-deb/), kept between runs
#   --version V      the package's version (default: the project's)
#
# Writes DIR/kivara_<version>_<arch>.deb and prints its path as the last line
# of standard output; everything else goes to standard error.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  echo "usage: scripts/package.sh [--out DIR] [--build-dir DIR] [--version V]" >&2
  exit 2
}
fail() {
  echo "scripts/package.sh: $*" >&2
  exit 1
}

out="$root/dist"
build="$root/build-deb"
version=""
while (($#)); do
  case "$1" in
    --out | --build-dir | --version)
      if (($# < 2)) || [ -z "$2" ]; then
        echo "scripts/package.sh: $1 needs a value" >&2
        usage
      fi
      case "$1" in
        --out) out="$2" ;;
        --build-dir) build="$2" ;;
        --version) version="$2" ;;
      esac
      shift 2
      ;;
    -h | --help)
      sed -n '2,13s/^# \{0,1\}//p' "$0"
      exit 0
      ;;
    *)
      echo "scripts/package.sh: unknown argument \"$1\"" >&2
      usage
      ;;
  esac
done

# A version the updater and dpkg both read: a semantic version.
semver='^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$'
if [ -n "$version" ] && ! [[ "$version" =~ $semver ]]; then
  echo "scripts/package.sh: --version wants a version such as 2024.3.0 or 2024.3.0-rc.1, got \"$version\"" >&2
  usage
fi

# What a fresh clone lacks to build (packages, the UI's npm modules).
"$root/scripts/setup.sh" >&2
for tool in cmake cpack dpkg-shlibdeps dpkg-deb; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (scripts/setup.sh installs it)"
done
mkdir -p "$out" || fail "cannot create the output folder $out"
out="$(cd "$out" && pwd)"
mkdir -p "$build" || fail "cannot create the build folder $build"
build="$(cd "$build" && pwd)"
[ "$build" != "$root" ] || fail "the build folder must not be the source folder"

options=(
  -DCMAKE_BUILD_TYPE=Release
  -DKIVARA_INSTALL_LAYOUT=system
  -DCMAKE_INSTALL_PREFIX=/usr
  -DKIVARA_UPDATE_PUBKEY=
  -DKIVARA_DEVELOPER_HOOKS=OFF
  -DKIVARA_BUILD_TESTS=OFF
)
# The folder keeps its cache between runs: a version given once must not
# stick to the next run that gives none.
if [ -n "$version" ]; then options+=(-DKIVARA_VERSION="$version"); else options+=(-UKIVARA_VERSION); fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  options+=(-G Ninja)
  if command -v ccache >/dev/null 2>&1; then
    options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
fi

# Configuring names the file CPack will write (kivara_<version>_<arch>.deb).
name_file="$build/packaging/deb-file-name"
rm -f "$name_file"
cmake -S "$root" -B "$build" "${options[@]}" >&2
[ -s "$name_file" ] || fail "the build did not name its package (dpkg missing?)"
name="$(cat "$name_file")"
cmake --build "$build" -j"$(nproc)" >&2
rm -f "$build/$name"
(cd "$build" && cpack -G DEB --config CPackConfig.cmake) >&2
[ -f "$build/$name" ] || fail "cpack did not write $name"
mv -f "$build/$name" "$out/$name"
echo "$out/$name"

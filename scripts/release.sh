#!/usr/bin/env bash
# Cuts a release: a Release build with the release endpoint and public key
# built in, laid out as the self-updating folder, packed, signed, described
# in the release manifest, plus the Debian package.
#
#   scripts/release.sh VERSION --key KEY --endpoint URL [--pubkey PUB]
#       [--base-url URL] [--out DIR] [--notes TEXT | --notes-file FILE]
#       [--build-dir DIR] [--no-deb]
#
#   VERSION      a semantic version greater than the last release's
#   --key        the minisign secret key (minisign -G). Kept out of the
#                repository; an encrypted key's password is asked for on the
#                terminal by minisign.
#   --pubkey     its public key (default: KEY with .key replaced by .pub, or
#                KEY.pub). Built into the program; every update must verify
#                against it, so the signature is checked with it before anything
#                is written.
#   --endpoint   the address the program asks for latest.json (https; http only
#                to 127.0.0.1 or localhost, for trying a release out)
#   --base-url   where the archive will be served (default: the endpoint's folder)
#   --out        where the files go (default: dist/)
#   --notes, --notes-file   the release notes the update offer shows
#   --build-dir  the Release build's folder (default: build-release/)
#   --no-deb     leave out the Debian package
#
# Writes into OUT: kivara-VERSION-linux-ARCH.tar.gz, its .minisig, latest.json
# and (through scripts/package.sh) kivara_VERSION_ARCH.deb. Refuses, writing
# nothing, without a readable key, with a VERSION that is no semantic version
# or not greater than the last release (OUT/latest.json's version and the
# highest v* tag), and on a working tree with uncommitted changes.
#
# For tests only (tests/release/run.sh), never for a release:
#   --developer-hooks  build the hooks that let tests answer the program's
#                      dialogs (KIVARA_TEST_HOOKS=1)
#   --allow-dirty      build a working tree with uncommitted changes
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//'
}
die() {
  echo "release.sh: $*" >&2
  exit 1
}
bad_usage() {
  echo "release.sh: $*" >&2
  echo "Try scripts/release.sh --help" >&2
  exit 2
}

version="" key="" pubkey="" endpoint="" base_url="" out="$root/dist" notes="" notes_file="" build="$root/build-release"
deb=1 hooks=OFF allow_dirty=0 notes_given=0
while (($#)); do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --key | --pubkey | --endpoint | --base-url | --out | --notes | --notes-file | --build-dir)
      (($# >= 2)) || bad_usage "$1 needs a value"
      case "$1" in
        --key) key="$2" ;;
        --pubkey) pubkey="$2" ;;
        --endpoint) endpoint="$2" ;;
        --base-url) base_url="$2" ;;
        --out) out="$2" ;;
        --notes) notes="$2"; notes_given=1 ;;
        --notes-file) notes_file="$2" ;;
        --build-dir) build="$2" ;;
      esac
      shift
      ;;
    --no-deb) deb=0 ;;
    --developer-hooks) hooks=ON ;;
    --allow-dirty) allow_dirty=1 ;;
    -*) bad_usage "unknown option: $1" ;;
    *)
      [ -z "$version" ] || bad_usage "one VERSION only (got $version and $1)"
      version="$1"
      ;;
  esac
  shift
done

[ -n "$version" ] || bad_usage "give the VERSION to release"
[ -n "$key" ] || die "no signing key: give the minisign secret key with --key (see the README, \"Cutting a release\")"
[ -n "$endpoint" ] || bad_usage "give the release endpoint with --endpoint"
if ((notes_given)) && [ -n "$notes_file" ]; then bad_usage "--notes or --notes-file, not both"; fi

# A semantic version, as the program's own update check reads it.
semver='^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$'
[[ "$version" =~ $semver ]] || die "$version is not a semantic version (MAJOR.MINOR.PATCH, such as 2024.3.0)"

[ -f "$key" ] && [ -r "$key" ] || die "cannot read the signing key $key"
if [ -z "$pubkey" ]; then
  case "$key" in
    *.key) pubkey="${key%.key}.pub" ;;
    *) pubkey="$key.pub" ;;
  esac
fi
[ -f "$pubkey" ] && [ -r "$pubkey" ] || die "cannot read the public key $pubkey (give it with --pubkey)"
if [ -n "$notes_file" ]; then
  [ -f "$notes_file" ] && [ -r "$notes_file" ] || die "cannot read the notes file $notes_file"
  notes="$(cat "$notes_file")"
fi

case "$endpoint" in
  https://?* | http://127.0.0.1[:/]* | http://localhost[:/]* | "http://[::1]"[:/]*) ;;
  *) die "the endpoint must be an https address (or http on 127.0.0.1), got $endpoint" ;;
esac
[ -n "$base_url" ] || base_url="${endpoint%/*}"
base_url="${base_url%/}"

for tool in minisign node cmake git tar gzip; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool is missing (scripts/setup.sh installs what the release needs)"
done

# Semantic versions compared by their precedence (build metadata ignored).
# Prints -1, 0 or 1.
compare_versions() {
  node -e '
    const parse = (v) => {
      const [core, pre] = v.split("+")[0].split(/-(.*)/s);
      return { core: core.split(".").map(Number), pre: pre === undefined ? [] : pre.split(".") };
    };
    const [a, b] = process.argv.slice(1).map(parse);
    let r = 0;
    for (let i = 0; i < 3 && !r; i++) r = Math.sign(a.core[i] - b.core[i]);
    if (!r && (a.pre.length === 0) !== (b.pre.length === 0)) r = a.pre.length === 0 ? 1 : -1;
    for (let i = 0; !r && i < Math.max(a.pre.length, b.pre.length); i++) {
      const x = a.pre[i], y = b.pre[i];
      if (x === undefined) r = -1;
      else if (y === undefined) r = 1;
      else {
        const nx = /^[0-9]+$/.test(x), ny = /^[0-9]+$/.test(y);
        if (nx && ny) r = Math.sign(Number(x) - Number(y));
        else if (nx !== ny) r = nx ? -1 : 1;
        else r = x < y ? -1 : x > y ? 1 : 0;
      }
    }
    console.log(r);
  ' "$1" "$2"
}

# The last release: the manifest already in OUT, and the highest v* tag.
last="" last_from=""
if [ -e "$out/latest.json" ]; then
  last="$(node -e '
    const m = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    if (typeof m.version !== "string") throw new Error("no version");
    console.log(m.version);
  ' "$out/latest.json" 2>/dev/null)" || die "$out/latest.json is not a release manifest; move it away or choose another --out"
  last_from="$out/latest.json"
fi
while IFS= read -r tag; do
  t="${tag#v}"
  [[ "$t" =~ $semver ]] || continue
  if [ -z "$last" ] || [ "$(compare_versions "$t" "$last")" = 1 ]; then
    last="$t"
    last_from="the tag $tag"
  fi
done < <(git -C "$root" tag --list 'v*')
if [ -n "$last" ] && [ "$(compare_versions "$version" "$last")" != 1 ]; then
  die "$version is not greater than the last release, $last (from $last_from)"
fi

if ((!allow_dirty)) && [ -n "$(git -C "$root" status --porcelain)" ]; then
  die "the working tree has uncommitted changes (git status): a release is built from a commit"
fi

arch="$(uname -m)"
name="kivara-$version-linux-$arch.tar.gz"
commit_time="$(git -C "$root" log -1 --format=%ct)"

# Everything is made in a folder of its own inside OUT and moved into place
# at the end, so a failure leaves OUT as it was.
mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$(mktemp -d "$out/.release-$version.XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "== Release build of kivara $version in $build"
options=(
  -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVARA_BUILD_TESTS=OFF
  -DKIVARA_DEVELOPER_HOOKS="$hooks" -DKIVARA_INSTALL_LAYOUT=folder -DKIVARA_VERSION="$version"
  -DKIVARA_UPDATE_ENDPOINT="$endpoint" -DKIVARA_UPDATE_PUBKEY="$(base64 -w0 "$pubkey")"
)
if command -v ccache >/dev/null 2>&1; then
  options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" -j2

echo "== Packing $name"
stage="$work/stage"
cmake --install "$build" --prefix "$stage/kivara" --strip >/dev/null
[ -f "$stage/kivara/share/kivara/installation" ] || die "the installed folder lacks its installation marker"
# The same tree gives the same bytes: names sorted, one owner, the commit's time.
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$commit_time" --format=gnu \
  -C "$stage" -cf - kivara | gzip -n -9 >"$work/$name"

echo "== Signing"
minisign -S -s "$key" -m "$work/$name" -x "$work/$name.minisig" -t "kivara $version ($name)"
minisign -V -q -p "$pubkey" -m "$work/$name" -x "$work/$name.minisig" >/dev/null ||
  die "the signature does not verify with $pubkey: give the public key of $key with --pubkey"

NOTES="$notes" node -e '
  const fs = require("fs");
  const [version, url, sigFile, out] = process.argv.slice(1);
  const manifest = {
    version,
    notes: process.env.NOTES,
    pub_date: new Date().toISOString().replace(/\.\d{3}Z$/, "Z"),
    platforms: {
      [`linux-${process.argv[5]}`]: { signature: fs.readFileSync(sigFile).toString("base64"), url },
    },
  };
  fs.writeFileSync(out, JSON.stringify(manifest, null, 2) + "\n");
' "$version" "$base_url/$name" "$work/$name.minisig" "$work/latest.json" "$arch"

files=("$name" "$name.minisig" latest.json)
if ((deb)); then
  if [ -x "$root/scripts/package.sh" ]; then
    echo "== Debian package"
    deb_path="$("$root/scripts/package.sh" --version "$version" --out "$work" | tail -n 1)"
    [ -f "$deb_path" ] || die "scripts/package.sh made no package"
    files+=("$(basename "$deb_path")")
  else
    echo "release.sh: warning: scripts/package.sh is missing; no Debian package" >&2
  fi
fi

# latest.json last: once it is there, the release is whole.
for f in "${files[@]}"; do
  [ "$f" = latest.json ] || mv -f "$work/$f" "$out/$f"
done
mv -f "$work/latest.json" "$out/latest.json"
echo "== kivara $version"
for f in "${files[@]}"; do echo "$out/$f"; done

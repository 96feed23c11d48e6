#!/usr/bin/env bash
# The self-update end to end, on real releases: builds two releases of this
# working tree (scripts/release.sh, the same tree with two versions, signed
# with a throw-away key, the endpoint a server on 127.0.0.1), then runs
# tests/release/*.test.ts, which install the older one with its install.sh
# and let the installed program update itself to the newer one (and survive
# a tampered archive and a kill between the two renames).
#
#   tests/release/run.sh
#
# Not part of scripts/test.sh: the two Release builds take a while (the
# second recompiles only the version). They go to build-release-test/ (or
# KIVARA_RELEASE_BUILD_DIR), with the developer hooks, which the test needs to
# answer the program's two questions; a real release never has them. The last
# line sums up as "N passed, N failed".
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${KIVARA_RELEASE_BUILD_DIR:-$root/build-release-test}"

work="$(mktemp -d "${TMPDIR:-/tmp}/kivara-release-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT

fail_setup() {
  echo "tests/release/run.sh: $*" >&2
  echo "0 passed, 1 failed"
  exit 1
}

"$root/scripts/setup.sh" || fail_setup "scripts/setup.sh failed"

# A key made for this run alone, without a password.
mkdir "$work/key"
minisign -G -W -s "$work/key/test.key" -p "$work/key/test.pub" >/dev/null || fail_setup "could not make a minisign key"

# The address is built into the releases, so the server's port is chosen now.
port="$(node -e '
  const s = require("net").createServer();
  s.listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); });
')" || fail_setup "no free port"

# Versions above every release the repository knows (its v* tags and the
# project version), so release.sh's rule that a release goes forward holds.
major="$(
  {
    sed -n 's/^project(kivara VERSION \([0-9]*\)\..*/\1/p' "$root/CMakeLists.txt"
    git -C "$root" tag --list 'v[0-9]*' | sed -n 's/^v\([0-9]*\)\..*/\1/p'
  } | sort -n | tail -n 1
)"
older="$((major + 1)).0.0"
newer="$((major + 1)).1.0"

for v in "$older" "$newer"; do
  # The same tree, only the version changes; --allow-dirty lets a developer
  # try uncommitted work, --developer-hooks lets the test answer the dialogs.
  "$root/scripts/release.sh" "$v" --key "$work/key/test.key" \
    --endpoint "http://127.0.0.1:$port/latest.json" --out "$work/$v" --build-dir "$build" \
    --notes "kivara $v for the release test" --no-deb --developer-hooks --allow-dirty ||
    fail_setup "scripts/release.sh $v failed"
done

# The Debian package of the newer version, checked without installing it
# (tests/package/check-deb.sh); one more test in the count.
deb_passed=0
deb_failed=0
if deb="$("$root/scripts/package.sh" --version "$newer" --out "$work/deb" --build-dir "$build-deb" | tail -n 1)" &&
  "$root/tests/package/check-deb.sh" "$deb"; then
  deb_passed=1
else
  echo "tests/release/run.sh: the Debian package of $newer failed its checks" >&2
  deb_failed=1
fi

report="$work/release.json"
(
  cd "$root/tests" &&
    KIVARA_RELEASE_PORT="$port" KIVARA_RELEASE_OLDER="$work/$older" KIVARA_RELEASE_NEWER="$work/$newer" \
      KIVARA_RELEASE_OLDER_VERSION="$older" KIVARA_RELEASE_NEWER_VERSION="$newer" \
      npx vitest run --config release/vitest.config.ts --reporter=default --reporter=json --outputFile="$report"
)
status=$?
if [ -f "$report" ]; then
  node -e '
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const [debPassed, debFailed] = [Number(process.argv[2]), Number(process.argv[3])];
    console.log(`${r.numPassedTests + debPassed} passed, ${r.numFailedTests + (r.success || r.numFailedTests ? 0 : 1) + debFailed} failed`);
  ' "$report" "$deb_passed" "$deb_failed"
else
  echo "$deb_passed passed, $((1 + deb_failed)) failed"
  status=1
fi
[ "$deb_failed" -eq 0 ] || status=1
exit $status

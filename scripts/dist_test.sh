#!/usr/bin/env bash
# A release tarball (scripts/dist, of the tree as it stands) builds as a
# distribution's build machine builds it without tests: unpacked, configured
# with the README's package line and -DBUILD_TESTING=OFF, and built with no
# network, no npm or node, and none of the packages that only the tests need
# (marked <!nocheck> under scripts/apt) within reach. Such a build registers
# no test and builds the programs and the build's own tools alone.
#
# The build lies where BUILD lies in SOURCE, with BUILD's warnings setting, so
# that ccache serves it from BUILD's objects.
#   dist_test.sh SOURCE BUILD
set -uo pipefail
source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/checks.sh"
if ! git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "skipped: $source is no git checkout, which a release is made from"
  exit 77
fi
if ! unshare -rmn true 2>/dev/null; then
  echo "skipped: no namespaces of a user's own (unshare -rmn) to build without the network in"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Uncommitted changes to the tree's files too; a clean tree is HEAD.
commit=$(git -C "$source" stash create)
tarball=$(bash "$here/dist" "$tmp" "${commit:-HEAD}" 2>"$tmp/dist.log" | tail -1)
check "make dist writes a tarball" yes "$([ -f "$tarball" ] && echo yes)"
[ -f "$tarball" ] || {
  tail -30 "$tmp/dist.log"
  summary
  exit
}
listing=$(tar -tJf "$tarball")
check "it carries the built page" 1 "$(grep -c '^[^/]*/frontend/release/page/index\.html$' <<<"$listing")"
check "it carries the page's packages' notices" 1 \
  "$(grep -c '^[^/]*/frontend/release/notices\.json$' <<<"$listing")"
check "it carries no node_modules" 0 "$(grep -c '/node_modules/' <<<"$listing")"

mkdir "$tmp/unpacked"
tar -xJf "$tarball" -C "$tmp/unpacked"
tree=$(echo "$tmp"/unpacked/*)
rm "$tarball"
folder=${build#"$source"/}
[ "$folder" = "$build" ] && folder=build
mapfile -t settings < <(package_line "$source/README.md")
check "the README has a package line" yes "$([ ${#settings[@]} -gt 0 ] && echo yes)"
werror=$(sed -n 's/^TB_WERROR:BOOL=//p' "$build/CMakeCache.txt")
# The tests' packages, and what the page's build and the tests run that
# came with no package of theirs here; a tarball has no history either.
mapfile -t hidden < <(sed -n 's/^\([^#[:space:]]*\)[[:space:]]*<!nocheck>.*/\1/p' \
  "$source"/scripts/apt/*.txt)
for program in node npm npx git dbus-run-session; do
  path=$(command -v "$program") && hidden+=("$path")
done
CCACHE_BASEDIR=$tree CCACHE_NOHASHDIR=1 unshare -rmn python3 "$here/hide-packages" \
  "${hidden[@]}" -- bash -c '
    cmake -S "$1" -B "$1/$2" -G Ninja "${@:4}" -DBUILD_TESTING=OFF "-DTB_WERROR=$3" \
      >"$1/configure.log" 2>&1 || exit 1
    cmake --build "$1/$2" -j 3 >"$1/build.log" 2>&1 || exit 2
    ctest --test-dir "$1/$2" -N >"$1/ctest.log" 2>&1' - "$tree" "$folder" "${werror:-OFF}" \
  "${settings[@]}"
code=$?
check "the tarball configures, builds, and lists its tests, with none of that in reach" 0 "$code"
case $code in
  1) tail -30 "$tree/configure.log" ;;
  2) grep -B5 -A20 -m3 'FAILED\|error' "$tree/build.log" | head -80 ;;
esac
out=$tree/$folder
check "the configure took the release's page" 1 \
  "$(grep -c '^-- The page: built by the release' "$tree/configure.log" 2>/dev/null)"
check "no test is registered" "Total Tests: 0" "$(grep -o 'Total Tests: [0-9]*' "$tree/ctest.log" 2>/dev/null)"
# Linked programs and loadable modules, by target: the programs, and the build's tools
# that write the page's source, the notices and the icon.
linked=$(sed -n 's/^build [^:]*: [A-Z]*_\(EXECUTABLE\|MODULE_LIBRARY\|SHARED_LIBRARY\)_LINKER__\(.*\)_Release .*/\2/p' \
  "$out/build.ninja" 2>/dev/null | sort | tr '\n' ' ')
check "it links the programs and the build's tools alone" \
  "tarnbrook tarnbrook-icon tarnbrook-resident tarnbrook-widgets tarnbrook-window tb_embed tb_licences_probe " \
  "$linked"
check "the program embeds the release's page" yes \
  "$(cmp -s "$tree/frontend/release/page/index.html" "$out/frontend/dist/index.html" && echo yes)"
check "its notices name the page's packages" 1 \
  "$(grep -c '"name": "react",' "$out/internal/licences/collected/notices.json" 2>/dev/null)"
summary

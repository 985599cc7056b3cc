#!/usr/bin/env bash
# A release tarball (scripts/dist, of the tree as it stands) is the same
# bytes under any umask, with the modes a distribution's tools expect, and is
# named by the program's version. It builds as a distribution's build machine
# builds it without tests: unpacked, configured with the README's package line
# and -DBUILD_TESTING=OFF, and built with no network, no npm or node, and none
# of the packages that only the tests or the developers need (marked <!nocheck>
# or <dev> under scripts/apt) within reach. Such a build registers no test and
# builds the programs and the build's own tools alone.
#
# The build lies where BUILD lies in SOURCE, with BUILD's warnings and ccache
# settings, so that ccache serves it from BUILD's objects.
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
commit=${commit:-HEAD}
# Made twice, by callers whose files their group may write or not.
mkdir "$tmp/again"
tarball=$(umask 022 && bash "$here/dist" "$tmp" "$commit" 2>"$tmp/dist.log" | tail -1)
again=$(umask 002 && bash "$here/dist" "$tmp/again" "$commit" 2>>"$tmp/dist.log" | tail -1)
check "make dist writes a tarball" yes "$([ -f "$tarball" ] && echo yes)"
[ -f "$tarball" ] || {
  tail -30 "$tmp/dist.log"
  summary
  exit
}
check "it is named by the program's version" "$(bash "$here/dist" --name "$commit").tar.xz" \
  "${tarball##*/}"
check "under umask 002 it is the same bytes as under 022" yes \
  "$(cmp -s "$tarball" "$again" && echo yes)"
rm -f "$again"
listing=$(tar -tJf "$tarball")
modes=$(tar -tvJf "$tarball")
check "its files lie in a folder of its name" "${tarball##*/}" \
  "$(cut -d/ -f1 <<<"$listing" | sort -u | sed 's/$/.tar.xz/')"
# Files 0644, folders and programs 0755, whatever the caller's umask made of
# what the page's build wrote.
check "its modes are 0644 and 0755 alone" "-rw-r--r-- -rwxr-xr-x drwxr-xr-x" \
  "$(cut -c1-10 <<<"$modes" | sort -u | tr '\n' ' ' | sed 's/ $//')"
check "a program is 0755" "-rwxr-xr-x" "$(sed -n 's|^\([^ ]*\) .*/scripts/dist$|\1|p' <<<"$modes")"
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
ccache=$(sed -n 's/^TB_CCACHE:BOOL=//p' "$build/CMakeCache.txt")
# The tests' and the developers' packages (but ccache, where BUILD compiles
# through it), and what the page's build and the tests run that came with no
# package of theirs here; a tarball has no history either.
marked=$(sed -n 's/^\([^#[:space:]]*\)[[:space:]]*<\(!nocheck\|dev\)>.*/\1/p' "$source"/scripts/apt/*.txt)
[[ "${ccache^^}" =~ ^(ON|YES|TRUE|Y|1)$ ]] && marked=$(grep -vx ccache <<<"$marked")
mapfile -t hidden <<<"$marked"
for program in node npm npx git dbus-run-session; do
  path=$(command -v "$program") && hidden+=("$path")
done
CCACHE_BASEDIR=$tree CCACHE_NOHASHDIR=1 unshare -rmn python3 "$here/hide-packages" \
  "${hidden[@]}" -- bash -c '
    cmake -S "$1" -B "$1/$2" -G Ninja "${@:5}" -DBUILD_TESTING=OFF "-DTB_WERROR=$3" \
      "-DTB_CCACHE=$4" >"$1/configure.log" 2>&1 || exit 1
    cmake --build "$1/$2" -j 3 >"$1/build.log" 2>&1 || exit 2
    ctest --test-dir "$1/$2" -N >"$1/ctest.log" 2>&1' - "$tree" "$folder" "${werror:-OFF}" \
  "${ccache:-OFF}" "${settings[@]}"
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

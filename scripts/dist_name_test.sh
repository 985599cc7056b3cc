#!/usr/bin/env bash
# A release tarball's name (scripts/dist --name), in a history of its own
# that carries the tree's build settings: the version alone for a commit
# tagged with it, a snapshot name that Debian's version rules put after that
# release, after the day before's and before the next release for any other,
# and a refusal for a tag of another version. make dist sets nothing up, and
# says what of the programs it needs is missing.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/checks.sh"
if ! git --version >/dev/null 2>&1; then
  echo "skipped: no git, which a release is made with"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

repo=$tmp/repo
mkdir -p "$repo/scripts" "$repo/cmake"
cp "$here/dist" "$repo/scripts/dist"
cp "$here/../cmake/settings.cmake" "$repo/cmake/settings.cmake"
export GIT_AUTHOR_NAME=Test GIT_AUTHOR_EMAIL=test@example.com GIT_COMMITTER_NAME=Test \
  GIT_COMMITTER_EMAIL=test@example.com
git -C "$repo" init -q
version=$(sed -n 's/^set(TB_PRODUCT_VERSION "\([^"]*\)".*/\1/p' "$repo/cmake/settings.cmake")
program() {  # VERSION: the build settings give it as the program's own version
  sed -i "s/^set(TB_PROGRAM_VERSION \"[^\"]*\"/set(TB_PROGRAM_VERSION \"$1\"/" \
    "$repo/cmake/settings.cmake"
}
commit() {  # DATE: a commit made then; prints its short id
  echo "$1" >>"$repo/history"
  git -C "$repo" add -A
  GIT_COMMITTER_DATE=$1 git -C "$repo" commit -q -m "$1"
  git -C "$repo" rev-parse --short=7 HEAD
}
name() { bash "$repo/scripts/dist" --name "$@" 2>"$tmp/err"; }

program ""
# Just past midnight at +02:00 is the day before in UTC.
first=$(commit "2026-12-19T00:30:00+02:00")
check "a commit without a tag is a snapshot of its day in UTC" \
  "tarnbrook-$version+git20261218.$first" "$(name)"
git -C "$repo" tag demo
check "a tag that names no version changes nothing" "tarnbrook-$version+git20261218.$first" "$(name)"
# tag | what the commit's name is then
while IFS='|' read -r tag want; do
  git -C "$repo" tag "$tag"
  check "a commit tagged $tag" "$want" "$(name)"
  git -C "$repo" tag -d "$tag" >/dev/null
done <<CASES
v$version|tarnbrook-$version
$version|tarnbrook-$version
CASES
git -C "$repo" tag -a -m release "v$version"
check "an annotated tag names the release too" "tarnbrook-$version" "$(name)"

second=$(commit "2026-12-19T09:00:00+00:00")
snapshot=$(name)
check "the commit after the release is a snapshot again" "tarnbrook-$version+git20261219.$second" \
  "$snapshot"
check "an earlier commit keeps its name" "tarnbrook-$version" "$(name "v$version")"
git -C "$repo" tag v9.9.9
name >/dev/null
check "a tag of another version is refused" 1 $?
check "the refusal names both versions" yes \
  "$(grep -q "tagged v9.9.9, but its build settings give version $version" "$tmp/err" && echo yes)"
git -C "$repo" tag -d v9.9.9 >/dev/null

program 1.2.0
third=$(commit "2026-12-20T09:00:00+00:00")
check "the program's own version, where the settings give one" "tarnbrook-1.2.0+git20261220.$third" \
  "$(name)"

# Debian's order of the versions the names carry: the release, its snapshots
# day by day, then the next release.
if command -v dpkg >/dev/null; then
  next=$(awk -F. -v OFS=. '{$NF = $NF + 1; print}' <<<"$version")
  ordered=yes
  previous=""
  for v in "$version" "${snapshot#tarnbrook-}" "$version+git20261220.0000000" "$next"; do
    if [ -n "$previous" ] && ! dpkg --compare-versions "$previous" lt "$v"; then
      ordered="no: $previous is not before $v"
    fi
    previous=$v
  done
  check "Debian's rules order the release, its snapshots and the next release" yes "$ordered"
fi

# make dist asks for no set-up, and names what it needs and is missing.
check "make dist runs scripts/dist alone" "bash scripts/dist" \
  "$(make --no-print-directory -n -C "$here/.." dist)"
mkdir "$tmp/bin"
for program in dirname git python3 xz; do
  ln -s "$(command -v "$program")" "$tmp/bin/$program"
done
PATH=$tmp/bin "$(command -v bash)" "$repo/scripts/dist" "$tmp/out" 2>"$tmp/err"
check "without node and npm it fails" 1 $?
check "and names them" yes "$(grep -q '^dist: node npm not found' "$tmp/err" && echo yes)"
summary

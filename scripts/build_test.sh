#!/usr/bin/env bash
# scripts/build configures a build folder only when it holds no build yet,
# with a stand-in cmake on the PATH that notes how it was called.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
cat >"$tmp/bin/cmake" <<'STUB'
#!/usr/bin/env bash
if [ "$1" = "--build" ]; then
  echo build >>"$CALLS"
  exit "${BUILD_CODE:-0}"
fi
echo configure >>"$CALLS"
STUB
chmod +x "$tmp/bin/cmake"
export CALLS="$tmp/calls"

. "$here/checks.sh"
run() {  # NAME WANT_CALLS WANT_CODE FILES... : a build folder holding FILES
  local name=$1 want=$2 want_code=$3
  shift 3
  local folder="$tmp/build-$RANDOM$RANDOM"
  mkdir -p "$folder"
  for f in "$@"; do : >"$folder/$f"; done
  : >"$CALLS"
  PATH="$tmp/bin:$PATH" bash "$here/build" "$folder" 2 >/dev/null 2>&1
  local code=$?
  local got
  got=$(tr '\n' ' ' <"$CALLS" | sed 's/ $//')
  check "$name" "$want ($want_code)" "$got ($code)"
}
run "a new folder is configured, then built" "configure build" 0
run "a built folder is only built" "build" 0 build.ninja CMakeCache.txt
run "a configure cut short is made again" "configure build" 0 CMakeCache.txt
BUILD_CODE=1 run "a failed build fails" "build" 1 build.ninja CMakeCache.txt
summary

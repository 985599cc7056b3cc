#!/usr/bin/env bash
# scripts/build configures a new build folder as the README's package line
# does, and a built one only when its cache leaves a developers' check to the
# finding, its warnings are no errors or it compiles without ccache; it asks
# for those checks, for warnings as errors and for ccache. With a stand-in cmake on the PATH that notes how it was
# called.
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
echo "configure $(printf '%s\n' "$@" | grep '^-D' | tr '\n' ' ')" >>"$CALLS"
STUB
chmod +x "$tmp/bin/cmake"
export CALLS="$tmp/calls"

. "$here/checks.sh"
# The cache of a folder configured by this script, and of one configured
# when the checks were options, on by default, and warnings always errors.
asked=$'TB_ARM64_CHECK:STRING=ON\nTB_FUZZ:STRING=ON\nTB_BENCH:STRING=ON\nTB_LIBEXEC_CHECK:STRING=ON\nTB_WERROR:BOOL=ON\nTB_CCACHE:BOOL=ON'
options=$'TB_ARM64_CHECK:BOOL=ON\nTB_FUZZ:BOOL=ON\nTB_BENCH:BOOL=ON'
all="configure -DTB_ARM64_CHECK=ON -DTB_FUZZ=ON -DTB_BENCH=ON -DTB_LIBEXEC_CHECK=ON -DTB_WERROR=ON -DTB_CCACHE=ON"
run() {  # NAME WANT_CALLS WANT_CODE CACHE FILES... : a build folder holding FILES
  local name=$1 want=$2 want_code=$3 cache=$4
  shift 4
  local folder="$tmp/build-$RANDOM$RANDOM"
  mkdir -p "$folder"
  for f in "$@"; do : >"$folder/$f"; done
  [ -f "$folder/CMakeCache.txt" ] && echo "$cache" >"$folder/CMakeCache.txt"
  : >"$CALLS"
  PATH="$tmp/bin:$PATH" bash "$here/build" "$folder" 2 >/dev/null 2>&1
  local code=$?
  local got
  got=$(tr -s '\n ' ' ' <"$CALLS" | sed 's/ $//')
  check "$name" "$want ($want_code)" "$got ($code)"
}
# A new folder: the package line's settings, each developers' check it sets
# off asked for instead, warnings as errors, and ccache.
package=$(package_line "$here/../README.md" | sed -E 's/^(-DTB_[A-Z0-9_]+_CHECK|-DTB_FUZZ|-DTB_BENCH)=OFF$/\1=ON/')
package=$(printf '%s\n' $package -DTB_WERROR=ON -DTB_CCACHE=ON | sort | tr '\n' ' ')
: >"$CALLS"
PATH="$tmp/bin:$PATH" bash "$here/build" "$tmp/new" 2 >/dev/null 2>&1
check "a new folder is configured as the README's package line configures, asking for the checks" \
  "$package" "$(sed -n 's/^configure //p' "$CALLS" | tr ' ' '\n' | grep . | sort | tr '\n' ' ')"
check "then built" "build" "$(sed -n '$p' "$CALLS")"

run "a built folder that asks for the checks is only built" "build" 0 "$asked" \
  build.ninja CMakeCache.txt
run "a folder built when the checks were options is configured asking for the newer ones" \
  "configure -DTB_LIBEXEC_CHECK=ON -DTB_WERROR=ON -DTB_CCACHE=ON build" 0 "$options" build.ninja \
  CMakeCache.txt
plain=$'TB_ARM64_CHECK:STRING=AUTO\nTB_FUZZ:STRING=auto\nTB_BENCH:STRING=AUTO\nTB_LIBEXEC_CHECK:STRING=AUTO\nTB_WERROR:BOOL=OFF\nTB_CCACHE:BOOL=OFF'
run "a folder configured plainly is configured asking for the checks" "$all build" 0 "$plain" \
  build.ninja CMakeCache.txt
run "a check set off stays off" \
  "configure -DTB_ARM64_CHECK=ON -DTB_BENCH=ON -DTB_LIBEXEC_CHECK=ON -DTB_WERROR=ON -DTB_CCACHE=ON build" 0 \
  "${plain/TB_FUZZ:STRING=auto/TB_FUZZ:BOOL=OFF}" build.ninja CMakeCache.txt
run "warnings that are no errors are made errors" "configure -DTB_WERROR=ON build" 0 \
  "${asked/TB_WERROR:BOOL=ON/TB_WERROR:BOOL=OFF}" build.ninja CMakeCache.txt
run "a folder that compiles without ccache is made to compile through it" \
  "configure -DTB_CCACHE=ON build" 0 "${asked/TB_CCACHE:BOOL=ON/TB_CCACHE:BOOL=OFF}" build.ninja \
  CMakeCache.txt
run "a configure cut short is made again as a new folder's" \
  "configure -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBEXECDIR=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH) build" \
  0 "$asked" CMakeCache.txt
BUILD_CODE=1 run "a failed build fails" "build" 1 "$asked" build.ninja CMakeCache.txt
summary

#!/usr/bin/env bash
# A plain configure on a build machine without the developers' tools: with
# the arm64 cross compiler, clang, the benchmarks' libraries and ccache out of
# reach, the tree configures, each check says in its line that it is off and
# why, and the build holds none of its targets; asking for one of them fails,
# naming what is missing. Where the tools are, a check left to the finding is
# on; in a build without tests, none is. ccache compiles only where asked for,
# as a package's build leaves it out. Configures only, builds nothing.
#   devchecks_test.sh SOURCE
set -uo pipefail
source=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../scripts/checks.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake=$(command -v cmake)

# The programs of the system's folders, as a build machine's PATH has them,
# and of npm's (the page's build needs it), linked into one folder but for the
# cross compilers and clang. CMake is told to ignore the folders themselves,
# where it looks whatever the PATH says.
mkdir "$tmp/bin"
folders=()
npm=$(command -v npm || true)
for folder in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin "${npm%/*}"; do
  [[ "$folder" = /* && -d "$folder" ]] || continue
  cp -sn "$folder"/* "$tmp/bin/" 2>/dev/null
  folders+=("$folder")
done
rm -f "$tmp/bin"/aarch64-linux-gnu-* "$tmp/bin"/clang* "$tmp/bin"/ccache
hidden=("-DCMAKE_IGNORE_PATH=$(IFS=';' && echo "${folders[*]}")"
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_simdjson=ON)
configure() {  # PATH ARGS...: configures the one build folder, output in $tmp/out
  local search=$1
  shift
  PATH=$search "$cmake" -S "$source" -B "$tmp/build" -G Ninja "$@" >"$tmp/out" 2>&1
}
line() {  # CHECK: what its configure line says
  sed -n "s/^-- Developer check $1 ([^)]*): //p" "$tmp/out"
}

arm64=yes
case $(uname -m) in aarch64 | arm64) arm64="" ;; esac

configure "$tmp/bin" "${hidden[@]}"
check "a plain configure without the tools succeeds" 0 $?
if [ -n "$arm64" ]; then
  check "the arm64 compile is off" \
    "off, aarch64-linux-gnu-g++ not found (-DTB_ARM64_CHECK=ON asks for it)" \
    "$(line TB_ARM64_CHECK)"
else
  check "the arm64 compile is off on arm64" "off, the build itself is for arm64" \
    "$(line TB_ARM64_CHECK)"
fi
check "the fuzz targets are off" "off, clang++-16 not found (-DTB_FUZZ=ON asks for it)" \
  "$(line TB_FUZZ)"
check "the benchmarks are off" \
  "off, Google Benchmark, simdjson not found (-DTB_BENCH=ON asks for it)" "$(line TB_BENCH)"
check "the install with the other libexec folder is off" \
  "off, ccache not found (-DTB_LIBEXEC_CHECK=ON asks for it)" "$(line TB_LIBEXEC_CHECK)"
for target in spaces_docs_arm64 fuzz_targets docs_bench; do
  check "the build holds no $target" 0 "$(grep -c "^build $target\b" "$tmp/build/build.ninja")"
done
# Its folder for the private files the last of its words: no other one.
check "the install test builds no second tree" 1 \
  "$(grep -c '^add_test(\[=\[install_test\]=\] .* "app\.tarnbrook\.desktop" "libexec")$' \
    "$tmp/build/app/CTestTestfile.cmake")"

# check | what its failure names
while IFS='|' read -r name missing; do
  [ "$name" = TB_ARM64_CHECK ] && [ -z "$arm64" ] && continue
  configure "$tmp/bin" "${hidden[@]}" -DTB_ARM64_CHECK=AUTO -DTB_FUZZ=AUTO -DTB_BENCH=AUTO \
    "-D$name=ON"
  code=$?
  said=$(tr -s ' \n' ' ' <"$tmp/out")
  check "$name=ON without its tools fails" 1 "$code"
  named=no
  [[ "$said" == *"-D$name=ON asks for "*": $missing not found"* ]] && named=yes
  check "$name=ON without its tools names them" yes "$named"
done <<'CASES'
TB_ARM64_CHECK|aarch64-linux-gnu-g++
TB_FUZZ|clang++-16
TB_BENCH|Google Benchmark, simdjson
TB_LIBEXEC_CHECK|ccache
TB_CCACHE|ccache
CASES

# Found: the same folder with the tools in reach again. Asking for the
# benchmarks, whose libraries stay hidden, ends the configure just after the
# others have said what they found.
if command -v clang++-16 >/dev/null &&
  { [ -z "$arm64" ] || command -v aarch64-linux-gnu-g++ >/dev/null; }; then
  configure "$PATH" -DCMAKE_IGNORE_PATH= -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    -DTB_ARM64_CHECK=AUTO -DTB_FUZZ=AUTO -DTB_LIBEXEC_CHECK=AUTO -DTB_CCACHE=ON -DTB_BENCH=ON
  [ -n "$arm64" ] && check "where found, the arm64 compile is on" \
    "on, aarch64-linux-gnu-g++ found" "$(line TB_ARM64_CHECK)"
  check "where found, the fuzz targets are on" \
    "on, clang++-16 and its libFuzzer runtime found" "$(line TB_FUZZ)"
  command -v ccache >/dev/null && check "where found, the install with the other libexec folder is on" \
    "on, ccache found" "$(line TB_LIBEXEC_CHECK)"
  configure "$PATH" -DCMAKE_IGNORE_PATH= -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    -DTB_LIBEXEC_CHECK=AUTO -UTB_CCACHE -DTB_BENCH=ON
  command -v ccache >/dev/null && check "where found but not asked for, ccache serves no second build" \
    "off, this build compiles without ccache (-DTB_CCACHE=ON)" "$(line TB_LIBEXEC_CHECK)"
else
  echo "skipped: the checks where their tools are found (none here)"
fi

# Without tests, every check is off with the tools in reach, and asking for
# one is refused.
configure "$PATH" -DCMAKE_IGNORE_PATH= -DBUILD_TESTING=OFF -DTB_ARM64_CHECK=AUTO -DTB_FUZZ=AUTO \
  -DTB_BENCH=AUTO -DTB_LIBEXEC_CHECK=AUTO -UTB_CCACHE
check "a configure without tests succeeds" 0 $?
launched() {  # the compile rules that start the compiler through ccache
  grep -c '^ *command = [^ ]*/ccache ' "$tmp/build/CMakeFiles/rules.ninja"
}
check "it compiles without ccache, in reach or not" 0 "$(launched)"
for name in TB_ARM64_CHECK TB_FUZZ TB_BENCH TB_LIBEXEC_CHECK; do
  [ "$name" = TB_ARM64_CHECK ] && [ -z "$arm64" ] && continue
  check "without tests, $name is off" "off, -DBUILD_TESTING=OFF" "$(line $name)"
done
if command -v ccache >/dev/null; then
  configure "$PATH" -DCMAKE_IGNORE_PATH= -DBUILD_TESTING=OFF -DTB_CCACHE=ON
  check "asked for, ccache starts the compiler" yes "$([ "$(launched)" -gt 0 ] && echo yes)"
fi
configure "$PATH" -DCMAKE_IGNORE_PATH= -DBUILD_TESTING=OFF -DTB_FUZZ=ON
code=$?
check "without tests, TB_FUZZ=ON fails" 1 "$code"
refused=no
[[ "$(tr -s ' \n' ' ' <"$tmp/out")" == *"-DTB_FUZZ=ON asks for a developers' check, which a build without tests (-DBUILD_TESTING=OFF) leaves out"* ]] && refused=yes
check "without tests, TB_FUZZ=ON says why it fails" yes "$refused"
summary

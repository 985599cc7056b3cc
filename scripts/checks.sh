# Sourced by the shell tests: `check NAME WANT GOT` notes one case, `summary`
# prints the closing count and fails when a case did.
passes=0
failures=0
check() {
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
    passes=$((passes + 1))
  else
    echo "FAILED: $1: wanted '$2', got '$3'"
    failures=$((failures + 1))
  fi
}
summary() {
  echo "$passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}
# package_line README: the settings (-D...) of the README's package line, one
# a line, as a shell reads the line.
package_line() {
  local text
  text=$(sed -n '/^    cmake -S \. -B build -G Ninja -DCMAKE_BUILD_TYPE=Release/,/[^\\]$/p' "$1" |
    tr -d '\\\n')
  [ -n "$text" ] || return 1
  eval "set -- $text"
  printf '%s\n' "$@" | grep '^-D'
}

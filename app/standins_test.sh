#!/usr/bin/env bash
# Each stand-in for a library of the speech synthesizer carries the
# library's soname and exports every symbol the library does, with the same
# kind and binding and, for data, the same size; it needs no other library.
#   standins_test.sh STANDIN=LIBRARY...
set -euo pipefail
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}
# The defined dynamic symbols: name, kind, binding and, for data, size.
exports() {
  readelf --dyn-syms -W "$1" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" {
    size = ($4 == "OBJECT") ? $3 : "-"
    print $8, $4, $5, size
  }' | sort
}
soname() {
  readelf -d -W "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'
}
[ $# -gt 0 ] || fail "no stand-ins to check"
for pair in "$@"; do
  standin=${pair%%=*} real=${pair#*=}
  if [ "$(soname "$standin")" != "$(soname "$real")" ]; then
    fail "$standin is named $(soname "$standin"), not $(soname "$real")"
  fi
  if readelf -d -W "$standin" | grep -q '(NEEDED)'; then
    fail "$standin needs other libraries: $(readelf -d -W "$standin" | grep '(NEEDED)')"
  fi
  want=$(exports "$real")
  if ! differ=$(diff <(echo "$want") <(exports "$standin")); then
    fail "$standin does not export what $real does (< library, > stand-in):"$'\n'"$(head -20 <<<"$differ")"
  fi
  [ -n "$want" ] || fail "$real exports nothing: the comparison proves nothing"
done
[ $status -eq 0 ] && echo "ok: $# stand-ins export what their libraries do"
exit $status

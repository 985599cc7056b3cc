#!/usr/bin/env bash
# Writes the assembly of a stand-in for a shared library: one that exports
# every dynamic symbol the library does, by name, kind and binding, and does
# nothing. Its functions answer 0 (in the integer and the floating-point
# register); the functions whose names match EMPTY_RE answer a zero-filled
# block of their own instead, for callers that read what they are given
# without checking it for NULL. Its data objects are zero-filled, with the
# library's sizes, in memory that costs nothing until it is written.
#   standin.sh LIBRARY OUTPUT.s [EMPTY_RE]
set -euo pipefail
library=$1 output=$2 empty=${3:-'^$'}
readelf=${READELF:-readelf}
trap 'rm -f "$output.tmp"' EXIT

if ! dynamic=$("$readelf" -d -W "$library" 2>&1); then
  echo "standin.sh: cannot read $library: $dynamic" >&2
  exit 1
fi
# With version definitions the stand-in would have to define them too.
if grep -q '(VERDEF)' <<<"$dynamic"; then
  echo "standin.sh: $library defines symbol versions, which a stand-in does not copy" >&2
  exit 1
fi

"$readelf" --dyn-syms -W "$library" | awk -v empty="$empty" -v library="$library" '
function fail(why) {
  print "standin.sh: " library ": " why > "/dev/stderr"
  failed = 1
  exit 1
}
function number(text,    n, i, digits) {
  if (text !~ /^0x/) return text + 0
  digits = "0123456789abcdef"
  n = 0
  for (i = 3; i <= length(text); i++) n = n * 16 + index(digits, substr(tolower(text), i, 1)) - 1
  return n
}
# The largest power of two (up to 64) that the symbol'"'"'s address is a
# multiple of: the stand-in keeps at least the alignment the object had.
function alignment(value,    low, a) {
  low = number("0x" substr(value, length(value) - 1))
  if (low == 0) return 64
  a = 1
  while (low % (a * 2) == 0) a *= 2
  return a
}
$1 ~ /^[0-9]+:$/ && $7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK" || $5 == "UNIQUE") {
  name = $8
  if (name ~ /@/) fail("versioned symbol " name)
  bind = ($5 == "WEAK") ? ".weak" : ".globl"
  if ($4 == "FUNC" || $4 == "IFUNC") {
    print "\t.text"
    print "\t" bind " " name
    print "\t.type " name ", @function"
    print name ":"
    if (name ~ empty) {
      blocks++
      print "\tleaq .Lempty" blocks "(%rip), %rax"
    } else {
      print "\txorl %eax, %eax"
      print "\tpxor %xmm0, %xmm0"
    }
    print "\tret"
    print "\t.size " name ", .-" name
  } else if ($4 == "OBJECT") {
    size = number($3)
    print "\t.bss"
    print "\t" bind " " name
    print "\t.type " name ", @object"
    print "\t.balign " alignment($2)
    print "\t.size " name ", " size
    print name ":"
    if (size > 0) print "\t.zero " size
  } else {
    fail("symbol " name " of kind " $4 " has no stand-in")
  }
  symbols++
}
END {
  if (failed) exit 1
  if (symbols == 0) fail("exports no symbols")
  # The blocks hold the largest structures these callers read.
  for (i = 1; i <= blocks; i++) {
    print "\t.bss"
    print "\t.balign 64"
    print ".Lempty" i ":"
    print "\t.zero 256"
  }
  print "\t.section .note.GNU-stack,\"\",@progbits"
}' >"$output.tmp"
mv "$output.tmp" "$output"

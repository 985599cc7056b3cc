#!/usr/bin/env bash
# What releasing the main window's web view gives back: the proportional set
# size (PSS, from smaps_rollup) of the program and its WebKit processes with
# the window open on the real page, after it stayed hidden past its release
# delay, and once shown again. Prints figures; never fails on them.
#
#   bench/window_release.sh [build] [runs] [rest seconds]
#
# Without a display it runs itself inside a private session bus and Xvfb.
set -euo pipefail
build=${1:-build}
runs=${2:-3}
rest=${3:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
host="$root/$build/bench/window/window_release_host"
[ -x "$host" ] || { echo "no $host: build first" >&2; exit 1; }

export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
. "$root/bench/window.sh"
with_display "$@"

pss_of() { awk '$1 == "Pss:" { print $2 }' /proc/"$1"/smaps_rollup 2>/dev/null || true; }

# The PSS in KiB of the whole tree, of the program alone, and the number of
# processes.
pss() {
  local total=0 n=0 s
  for p in $(tree "$1"); do
    s=$(pss_of "$p")
    total=$((total + ${s:-0}))
    n=$((n + 1))
  done
  s=$(pss_of "$1")
  echo "$total ${s:-0} $n"
}

# Waits (up to 30 s) until the log has `count` lines saying `what`.
await() {
  for _ in $(seq 1 600); do
    [ "$(grep -c "^$2\$" "$1" || true)" -ge "$3" ] && return 0
    sleep 0.05
  done
  echo "never saw \"$2\"" >&2
  return 1
}

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Per state: the tree's PSS, the program's own, and the processes counted.
row='%-4s %-9s %12s %12s %6s\n'
printf "$row" run state tree_pss_kib program_kib procs
for run in $(seq 1 "$runs"); do
  : >"$log"
  "$host" 1000 2>"$log" &
  pid=$!
  if await "$log" "page ready" 1; then
    sleep "$rest"
    printf "$row" "$run" open $(pss "$pid")
    kill -USR1 "$pid"
    await "$log" "released" 1
    sleep "$rest"
    printf "$row" "$run" released $(pss "$pid")
    kill -USR2 "$pid"
    await "$log" "page ready" 2
    sleep "$rest"
    printf "$row" "$run" shown $(pss "$pid")
  else
    cat "$log" >&2
  fi
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done

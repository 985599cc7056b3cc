#!/usr/bin/env bash
# Start-up time and memory at rest of the platform layer's window
# (tools/shelldemo): the time from launch until the page has called its
# bound service, and the resident set of the program and its WebKit
# processes after a rest. Prints figures; never fails on them.
#
#   bench/shell_startup.sh [build] [runs] [rest seconds]
#
# Without a display it runs itself inside a private session bus and Xvfb.
set -euo pipefail
build=${1:-build}
runs=${2:-5}
rest=${3:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
demo="$root/$build/tools/shelldemo/shelldemo"
[ -x "$demo" ] || { echo "no $demo: build first" >&2; exit 1; }

. "$root/bench/window.sh"
with_display "$@"

kib() { awk -v k="$2" '$1 == k":" { print $2 }' "$1" 2>/dev/null || true; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT
printf '%-4s %10s %12s %12s %12s  %s\n' run start_ms rss_kib pss_kib program_kib processes
for run in $(seq 1 "$runs"); do
  : >"$log"
  start=$(date +%s%N)
  "$demo" 2>"$log" &
  pid=$!
  ready=""
  for _ in $(seq 1 600); do
    if grep -q "page ready" "$log"; then ready=$(date +%s%N); break; fi
    sleep 0.05
  done
  if [ -z "$ready" ]; then
    echo "run $run: the page never became ready" >&2
    cat "$log" >&2
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    continue
  fi
  sleep "$rest"
  rss=0 pss=0 names=()
  for p in $(tree "$pid"); do
    r=$(kib /proc/"$p"/status VmRSS)
    s=$(kib /proc/"$p"/smaps_rollup Pss)
    rss=$((rss + ${r:-0}))
    pss=$((pss + ${s:-0}))
    names+=("$(cat /proc/"$p"/comm 2>/dev/null)")
  done
  own=$(kib /proc/"$pid"/status VmRSS)
  printf '%-4s %10d %12d %12d %12d  %s\n' "$run" $(((ready - start) / 1000000)) "$rss" "$pss" \
    "${own:-0}" "${names[*]}"
  kill -TERM "$pid"
  wait "$pid" || true
done

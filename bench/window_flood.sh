#!/usr/bin/env bash
# What a window process that floods the program with calls costs it: the
# resident process's resident set (VmRSS and its anonymous part, in KiB)
# before the flood, once a stand-in window process has sent its calls and
# read none of the answers, and a few seconds after that process has gone;
# and how many log lines the refused calls took. Prints figures; never fails
# on them.
#
#   bench/window_flood.sh [build] [runs] [calls]
#
# Without a display it runs itself inside a private session bus and Xvfb.
set -euo pipefail
build=${1:-build}
runs=${2:-3}
calls=${3:-100000}
root=$(cd "$(dirname "$0")/.." && pwd)

export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
. "$root/bench/window.sh"
with_display "$@"

# The development service is signed in, so the calls that run answer in full.
with_standin "$build"

# The stand-in window program, which floods when told, says so, and ends when
# told.
mkfifo "$tmp/go"
cat >"$tmp/bin/tarnbrook-window" <<EOF
#!/bin/bash
exec >/dev/null 2>&1
read -r _ <'$tmp/go'
seq 1 $calls | awk '{printf "{\"call\":%d,\"service\":\"Connection\",\"method\":\"Status\",\"args\":[]}\n", \$1}' >&3
printf '{"screen":"flooded"}\n' >&3
read -r _ <'$tmp/go'
EOF
chmod +x "$tmp/bin/tarnbrook-window"

rss() { awk '$1 == "VmRSS:" { r = $2 } $1 == "RssAnon:" { a = $2 } END { print r, a }' /proc/"$1"/status; }

row='%-4s %10s %10s %10s %10s %10s %10s %6s\n'
printf "$row" run rss_before anon_before rss_flood anon_flood rss_after anon_after lines
for run in $(seq 1 "$runs"); do
  start_standin_program
  before=$(rss "$pid")
  echo go >"$tmp/go"
  await "$tmp/program.log" 'window: the page shows \"flooded\"'
  flooded=$(rss "$pid")
  echo go >"$tmp/go"
  await "$tmp/program.log" "window: the window process ended unexpectedly"
  sleep 3
  after=$(rss "$pid")
  lines=$(grep -c "refused" "$tmp/program.log" || true)
  # shellcheck disable=SC2086
  printf "$row" "$run" $before $flooded $after "$lines"
  kill -TERM "$pid"
  wait "$pid" || true
done

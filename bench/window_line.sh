#!/usr/bin/env bash
# What the longest lines a window process may send cost the resident process:
# its resident set (VmRSS and its anonymous part, in KiB) before, its peak
# (VmHWM, from the moment the lines go) while it reads and answers them, and
# after; and whether it took them. Each line is a page call whose one
# argument is a list of zeros, the most values a line of its size can hold.
# Prints figures; never fails on them.
#
#   bench/window_line.sh [build] [runs] [bytes] [lines]
#
# `bytes` is the length of each line (the longest the resident takes from a
# window process by default, app::kFromWindow); `lines` how many go at once:
# 1, or some 70 for as many as the page-call pool runs and queues. Against a
# build of before the bound, `bytes` 16600000 shows what one such line cost.
#
# Without a display it runs itself inside a private session bus and Xvfb.
set -euo pipefail
build=${1:-build}
runs=${2:-3}
bytes=${3:-65536}
lines=${4:-1}
root=$(cd "$(dirname "$0")/.." && pwd)

export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
. "$root/bench/window.sh"
with_display "$@"

with_standin "$build"

# The line, `bytes` long with its newline aside.
head='{"call":1,"service":"Preferences","method":"Language","args":'
zeros=$((bytes - ${#head} - 5)) # "[[", "]]" and "}" aside
pad=""
if [ $((zeros % 2)) -eq 0 ]; then pad=" " zeros=$((zeros - 1)); fi
{
  printf '%s%s[[0' "$head" "$pad"
  yes ',0' | tr -d '\n' | head -c $((zeros - 1)) || true
  printf ']]}\n'
} >"$tmp/line"

# The stand-in window program, which sends the lines when told, says so, and
# ends when told.
mkfifo "$tmp/go"
cat >"$tmp/bin/tarnbrook-window" <<EOF
#!/bin/bash
exec >/dev/null 2>&1
read -r _ <'$tmp/go'
for _ in \$(seq 1 $lines); do cat '$tmp/line'; done >&3
printf '{"screen":"sent"}\n' >&3
read -r _ <'$tmp/go'
EOF
chmod +x "$tmp/bin/tarnbrook-window"

rss() {
  awk '$1 == "VmRSS:" { r = $2 } $1 == "RssAnon:" { a = $2 } $1 == "VmHWM:" { h = $2 }
       END { print r, a, h }' /proc/"$1"/status
}

row='%-4s %10s %10s %10s %10s %10s  %s\n'
echo "lines of $bytes bytes: $lines"
printf "$row" run rss_before anon_before peak rss_after anon_after taken
for run in $(seq 1 "$runs"); do
  start_standin_program
  read -r rss_before anon_before _ < <(rss "$pid")
  # The peak from here on (Linux's "reset the high-water mark").
  echo 5 >/proc/"$pid"/clear_refs
  echo go >"$tmp/go"
  await "$tmp/program.log" 'window: the page shows \"sent\"' \
    "window: the window process ended unexpectedly"
  taken=yes
  if grep -q "ended unexpectedly" "$tmp/program.log"; then
    taken="no: $(grep -o 'sent a message [a-z ]*' "$tmp/program.log" | head -1)"
  fi
  # The calls' answers go once the pool has run them.
  sleep 2
  read -r rss_after anon_after peak < <(rss "$pid")
  printf "$row" "$run" "$rss_before" "$anon_before" "$peak" "$rss_after" "$anon_after" "$taken"
  # A stand-in that was ended waits for nothing.
  if [ "$taken" = yes ]; then echo go >"$tmp/go"; fi
  kill -TERM "$pid"
  wait "$pid" || true
done

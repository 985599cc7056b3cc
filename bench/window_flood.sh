#!/usr/bin/env bash
# What window processes that flood the program with calls cost it: one
# program, `floods` stand-in window processes in a row, each sending its calls
# and reading none of the answers, then ending (or ended by the program, as
# one that lets too many answers wait unread); the resident process's
# resident set (VmRSS and its anonymous part, in KiB) before the first, its
# peak (VmHWM) during each flood, and `settle` seconds after each has gone;
# and how many log lines the refused calls took. Last, a window process that only
# shows its page, whose first report the program answers with a trim of its
# heap: what the program holds once every free page it can reach went back,
# the floor the others are judged against. Prints figures, and each one after
# a flood as a ratio to the resident before and to that floor; never fails on
# them.
#
# With `connected`, each stand-in reads every answer and stays connected
# once its flood is over: the resident set is read `settle` seconds after its
# last call, while it is still there (the column "connected"), and again once
# it has gone.
#
#   bench/window_flood.sh [build] [floods] [calls] [settle seconds] [Service.Method] [connected]
#
# The calls are Connection.Status by default, whose answers are small and most
# of which the program refuses as busy; Licences.List has the pool make an
# answer of over 1 MiB (the notices) for each call it takes, and still make
# those it has queued once the window process has gone.
#
# Without a display it runs itself inside a private session bus and Xvfb.
set -euo pipefail
build=${1:-build}
floods=${2:-5}
calls=${3:-100000}
settle=${4:-10}
method=${5:-Connection.Status}
connected=${6:-}
root=$(cd "$(dirname "$0")/.." && pwd)

export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
. "$root/bench/window.sh"
with_display "$@"

# The development service is signed in, so the calls that run answer in full.
with_standin "$build"

# The stand-in window program, which floods when told (or, once the file
# `quiet` is there, only shows its page), says so, and ends when told; asked
# to, it reads every answer meanwhile.
mkfifo "$tmp/go"
cat >"$tmp/bin/tarnbrook-window" <<EOF
#!/bin/bash
exec >/dev/null 2>&1
read -r _ <'$tmp/go'
if [ -n '$connected' ]; then cat <&3 >/dev/null & fi
if [ -e '$tmp/quiet' ]; then
  printf '{"screen":"quiet"}\n' >&3
else
  seq 1 $calls | awk '{printf "{\"call\":%d,\"service\":\"${method%%.*}\",\"method\":\"${method#*.}\",\"args\":[]}\n", \$1}' >&3
  printf '{"screen":"flooded"}\n' >&3
fi
read -r _ <'$tmp/go'
EOF
chmod +x "$tmp/bin/tarnbrook-window"

rss() { awk '$1 == "VmRSS:" { r = $2 } $1 == "RssAnon:" { a = $2 } END { print r, a }' /proc/"$1"/status; }
peak() { awk '$1 == "VmHWM:" { print $2 }' /proc/"$1"/status; }

# Waits (up to 60 s) until the log has `count` lines holding `what`.
await_count() {
  for _ in $(seq 1 1200); do
    [ "$(grep -cF -- "$1" "$tmp/program.log" || true)" -ge "$2" ] && return 0
    sleep 0.05
  done
  echo "never saw \"$1\" $2 times" >&2
  return 1
}

# The program's next window process, started as a later launch starts it (the
# launch hands over and ends; the window process it started for itself is
# ended unused).
next_window() {
  XDG_CONFIG_HOME="$tmp/config" "$tmp/bin/tarnbrook" --daemon-addr "unix://$tmp/service.sock" \
    2>>"$tmp/launch.log"
  await_count "window: the window process started" "$1"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

start_standin_program
read -r rss_before anon_before < <(rss "$pid")
ended="window: the window process ended unexpectedly"
rows=()
for flood in $(seq 1 "$floods"); do
  if [ "$flood" -gt 1 ]; then next_window "$flood"; fi
  # The peak from here on (Linux's "reset the high-water mark").
  echo 5 >/proc/"$pid"/clear_refs
  echo go >"$tmp/go"
  # Or the program ends it, as one that lets too many answers wait unread.
  for _ in $(seq 1 1200); do
    flooded=$(grep -cF 'window: the page shows \"flooded\"' "$tmp/program.log" || true)
    [ "$flooded" -ge "$flood" ] && break
    [ "$(grep -cF "$ended" "$tmp/program.log" || true)" -ge "$flood" ] && break
    sleep 0.05
  done
  rss_connected=-
  if [ "$flooded" -ge "$flood" ]; then
    if [ -n "$connected" ]; then
      sleep "$settle"
      read -r rss_connected _ < <(rss "$pid")
    fi
    echo go >"$tmp/go"
  fi
  await_count "$ended" "$flood"
  rss_peak=$(peak "$pid")
  sleep "$settle"
  read -r rss_after anon_after < <(rss "$pid")
  rows+=("$flood $rss_peak $rss_connected $rss_after $anon_after")
done
lines=$(grep -c "refused" "$tmp/program.log" || true)

touch "$tmp/quiet"
next_window $((floods + 1))
echo go >"$tmp/go"
await_count 'window: the page shows \"quiet\"' 1
sleep 1
read -r rss_trimmed anon_trimmed < <(rss "$pid")
echo go >"$tmp/go"
kill -TERM "$pid"
wait "$pid" || true

echo "floods of $calls calls of $method, each measured $settle s after its window process went${connected:+, and $settle s after its last call while it stayed (its answers read)}"
echo "before: rss $rss_before anon $anon_before; floor (after a trim): rss $rss_trimmed anon $anon_trimmed; refusal lines $lines"
row='%-5s %10s %10s %10s %10s %8s %8s %8s\n'
printf "$row" flood rss_peak connected rss_after anon_after /before /floor conn/floor
for r in "${rows[@]}"; do
  read -r n rp rc ra aa <<<"$r"
  cf=-
  [ "$rc" != - ] && cf=$(ratio "$rc" "$rss_trimmed")
  printf "$row" "$n" "$rp" "$rc" "$ra" "$aa" "$(ratio "$ra" "$rss_before")" "$(ratio "$ra" "$rss_trimmed")" "$cf"
done

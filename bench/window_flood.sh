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
build=$(cd "$root/$build" && pwd)
[ -x "$build/app/tarnbrook" ] || { echo "no $build/app/tarnbrook: build first" >&2; exit 1; }

export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
. "$root/bench/window.sh"
with_display "$@"

tmp=$(mktemp -d)
service_pid=""
cleanup() {
  # Only a process started here is signalled, by its own pid.
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# The development service, signed in, so the calls that run answer in full.
mkfifo "$tmp/service.in"
exec 3<>"$tmp/service.in"
"$build/tools/devservice/devservice" --socket "$tmp/service.sock" \
  --server https://manage.example.test --signed-in <&3 >"$tmp/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 100); do grep -q listening "$tmp/service.log" 2>/dev/null && break; sleep 0.1; done

# The program as installed beside a stand-in window program, which floods
# when told, says so, and ends when told.
mkdir "$tmp/bin"
cp "$build/app/tarnbrook" "$tmp/bin/"
ln -s "$build/app/tarnbrook-resident.so" "$tmp/bin/"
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

# Waits (up to 60 s) until the log has a line holding `what`.
await() {
  for _ in $(seq 1 1200); do
    grep -qF -- "$2" "$1" && return 0
    sleep 0.05
  done
  echo "never saw \"$2\"" >&2
  return 1
}

row='%-4s %10s %10s %10s %10s %10s %10s %6s\n'
printf "$row" run rss_before anon_before rss_flood anon_flood rss_after anon_after lines
for run in $(seq 1 "$runs"); do
  rm -rf "$tmp/config"
  XDG_CONFIG_HOME="$tmp/config" "$tmp/bin/tarnbrook" --daemon-addr "unix://$tmp/service.sock" \
    --log-level debug 2>"$tmp/program.log" &
  pid=$!
  await "$tmp/program.log" "start: the application has started"
  sleep 2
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

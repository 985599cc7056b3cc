#!/usr/bin/env bash
# The main window's page: the built script's size (raw and gzip) and the time
# from the start of navigation to the frame's first render in headless
# Chromium. Prints figures; never fails on them.
#
#   bench/page.sh [build] [loads]
set -euo pipefail
build=${1:-build}
loads=${2:-10}
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) ;; *) build="$root/$build" ;; esac
dist="$build/frontend/dist"
[ -f "$dist/index.html" ] || { echo "no built page in $dist: build first" >&2; exit 1; }
exec node "$root/frontend/browser/bench.mjs" "$dist" "$loads"

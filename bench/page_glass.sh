#!/usr/bin/env bash
# CPU of the main window's page while the connection glass moves, while the
# page is hidden and under reduced motion: first in WebKitGTK with hardware
# acceleration off (the window's own engine on a machine without a GPU), then
# in headless Chromium. Prints figures; never fails on them.
#
#   bench/page_glass.sh [build] [seconds per phase]
#
# Without a display the WebKitGTK part runs inside a private session bus and Xvfb.
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) ;; *) build="$root/$build" ;; esac
dist="$build/frontend/dist"
[ -f "$dist/index.html" ] || { echo "no built page in $dist: build first" >&2; exit 1; }
echo "== WebKitGTK, no hardware acceleration"
if [ -n "${DISPLAY:-}" ]; then
  /usr/bin/python3 "$root/bench/page_glass_webkit.py" "$dist" "$seconds"
else
  bash "$root/scripts/own-bus" xvfb-run -a -s "-screen 0 1280x1024x24" \
    /usr/bin/python3 "$root/bench/page_glass_webkit.py" "$dist" "$seconds" 2> >(grep -v 'Failed to set fd limit' >&2)
fi
echo "== headless Chromium (renderer, and every Chromium process)"
node "$root/frontend/browser/glassbench.mjs" "$dist" "$seconds"

#!/usr/bin/env bash
# The resident program links nothing of WebKit (its JavaScript engine
# included); the window program, which shows the page, does.
set -euo pipefail
resident=$1 window=$2
libs=$(ldd "$resident")
if grep -Ei 'webkit|javascriptcore' <<<"$libs"; then
  echo "the resident program loads WebKit" >&2
  exit 1
fi
window_libs=$(ldd "$window")
if ! grep -qi 'webkit2gtk' <<<"$window_libs"; then
  echo "the window program does not load WebKit: the check above proves nothing" >&2
  exit 1
fi
echo "ok: $(wc -l <<<"$libs") libraries, none of WebKit"

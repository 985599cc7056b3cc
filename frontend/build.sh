#!/usr/bin/env bash
# Builds the page into the given folder. Installs the page's packages first
# when this clone has none yet (the setup script normally has).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
cd "$here"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.setup-stamp ]; then
  npm ci --no-audit --no-fund --loglevel=error
  touch node_modules/.setup-stamp
fi
npx --no-install tsc --noEmit -p .
npx --no-install vite build --logLevel warn --outDir "$out" --emptyOutDir

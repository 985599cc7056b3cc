#!/usr/bin/env bash
# Every thread has an owner that joins it and is listed in the threading
# notes: no thread is detached anywhere in the tree, and every thread name the
# program's code gives appears in docs/threads.md.
set -euo pipefail
cd "$1"
fail=0
if found=$(grep -rnE '\.detach\(\)|pthread_detach|g_thread_unref' \
  --include='*.cpp' --include='*.h' --include='*.c' \
  app base bench client fuzz internal platform services tools widgets); then
  printf 'detached threads:\n%s\n' "$found"
  fail=1
fi
names=$(grep -rhE 'threads::(Name|Group).*"tb-[a-z-]+"' \
  --include='*.cpp' --include='*.h' --exclude='*_test.cpp' \
  app base client internal platform services widgets |
  grep -oE '"tb-[a-z-]+"' | tr -d '"' | sort -u)
for name in $names; do
  if ! grep -qF -- "\`$name\`" docs/threads.md; then
    echo "thread $name is not listed in docs/threads.md"
    fail=1
  fi
done
exit "$fail"

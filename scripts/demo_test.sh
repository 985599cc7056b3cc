#!/usr/bin/env bash
# The demo on a desktop session: the session bus and its keyring (the run's
# own, from scripts/with-keyring) stand for the user's. The program stays on
# that bus; its secrets go to the demo's throwaway keyring, never to the
# session's; and ending the demo ends its program, the keyring and its relay.
#
#   demo_test.sh BUILD
set -uo pipefail
build=$1
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${TB_TEST_KEYRING:-}" ] || [ -z "${DISPLAY:-}" ]; then
  echo "no test keyring or display: run under scripts/with-keyring and xvfb-run, as scripts/test does" >&2
  exit 1
fi
tmp=$(mktemp -d)
demo_pid=""
program=""
cleanup() {
  # Only the demo started here, by its pid: it ends the program it started.
  [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null && wait "$demo_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
. "$root/scripts/checks.sh"
owned() {  # NAME: whether the session bus has an owner for it
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true' && echo yes || echo no
}

bash "$root/scripts/demo" "$build" >"$tmp/demo.out" 2>&1 &
demo_pid=$!
for _ in $(seq 600); do
  grep -q "demo: the window is up" "$tmp/demo.out" && break
  kill -0 "$demo_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "demo: the window is up" "$tmp/demo.out"; then
  echo "the demo's window did not come up:"
  cat "$tmp/demo.out"
  exit 1
fi
# The demo's child that runs the program: its parent is the demo, its file the build's.
# A process that ends while it is read is none of these (the redirections in
# this order, or the shell says so on the test's output).
for stat in /proc/[0-9]*/stat; do
  read -r child _ 2>/dev/null <"$stat" || continue
  parent=$(sed 's/.*) [A-Za-z] \([0-9]*\) .*/\1/' "$stat" 2>/dev/null)
  if [ "$parent" = "$demo_pid" ] &&
    [ "$(readlink "/proc/$child/exe")" = "$(readlink -f "$build/app/tarnbrook")" ]; then
    program=$child
  fi
done
[ -n "$program" ] || { echo "no program under the demo"; exit 1; }
env_of() { tr '\0' '\n' <"/proc/$program/environ" | sed -n "s/^$1=//p"; }

check "the program is on the desktop's session bus" "$DBUS_SESSION_BUS_ADDRESS" \
  "$(env_of DBUS_SESSION_BUS_ADDRESS)"
name=$(env_of SECRET_SERVICE_BUS_NAME)
check "the program is given a credential store of the demo's" yes "$([ -n "$name" ] && owned "$name")"
bus=$(sed -n 's/^demo: the program.s secrets go to a throwaway keyring on the bus //p' "$tmp/demo.out")
if [ -n "$name" ] && [ -n "$bus" ]; then
  # A Secret Service that never answers would hold the test up.
  tool() { timeout 20 secret-tool "$@"; }
  item=(tarnbrook-demo-test "$$")
  printf 'a token' | SECRET_SERVICE_BUS_NAME="$name" tool store --label=test "${item[@]}"
  check "its store keeps a secret" "a token" "$(SECRET_SERVICE_BUS_NAME="$name" tool lookup "${item[@]}")"
  check "the session's keyring does not get it" "" "$(tool lookup "${item[@]}")"
  check "the secret is in the throwaway keyring" "a token" \
    "$(DBUS_SESSION_BUS_ADDRESS="$bus" tool lookup "${item[@]}")"
fi

kill "$demo_pid"
wait "$demo_pid"
demo_pid=""
if [ -n "$name" ] && [ -n "$bus" ]; then
  check "closing the program ends the relay" no "$(owned "$name")"
  check "and the keyring's bus" no "$(DBUS_SESSION_BUS_ADDRESS="$bus" timeout 20 dbus-send --session \
    --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetId 2>/dev/null &&
    echo yes || echo no)"
fi
summary

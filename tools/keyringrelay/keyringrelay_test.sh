#!/usr/bin/env bash
# The relay between the session bus, whose keyring (the run's own, from
# scripts/with-keyring) stands for the user's, and a throwaway keyring on a bus
# of its own: what a libsecret client stores through the relay's name lands in
# the throwaway keyring, and nothing reaches the session's.
#
#   keyringrelay_test.sh RELAY KEYRING_BUS_SCRIPT
set -uo pipefail
relay=$1
keyring_bus=$2
if [ -z "${TB_TEST_KEYRING:-}" ]; then
  echo "no test keyring: run under scripts/with-keyring, as scripts/test does" >&2
  exit 1
fi
tmp=$(mktemp -d)
relay_pid=""
keyring_pid=""
cleanup() {
  # Only the relay started here is signalled, by its pid; the keyring and its
  # bus end with their input.
  [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null && wait "$relay_pid"
  exec 5>&-
  [ -n "$keyring_pid" ] && wait "$keyring_pid"
  rm -rf "$tmp"
}
trap cleanup EXIT
. "$(dirname "$keyring_bus")/checks.sh"

exec 5> >(exec bash "$keyring_bus" >"$tmp/bus" 2>"$tmp/bus.log")
keyring_pid=$!
for _ in $(seq 200); do
  [ -s "$tmp/bus" ] && break
  sleep 0.05
done
address=$(head -n 1 "$tmp/bus")
[ -n "$address" ] || { echo "no throwaway keyring:"; cat "$tmp/bus.log"; exit 1; }

name="app.tarnbrook.test.Keyring.p$$"
"$relay" --name "$name" --to "$address" >"$tmp/relay.out" 2>"$tmp/relay.log" &
relay_pid=$!
for _ in $(seq 200); do
  grep -q '^ready$' "$tmp/relay.out" 2>/dev/null && break
  sleep 0.05
done
grep -q '^ready$' "$tmp/relay.out" || { echo "the relay did not start:"; cat "$tmp/relay.log"; exit 1; }

through() { SECRET_SERVICE_BUS_NAME="$name" secret-tool "$@"; }
throwaway() { DBUS_SESSION_BUS_ADDRESS="$address" secret-tool "$@"; }
item=(tarnbrook-relay-test "$$")

printf 'the secret' | through store --label=test "${item[@]}"
check "stored through the relay" 0 $?
check "read back through the relay" "the secret" "$(through lookup "${item[@]}")"
check "kept in the throwaway keyring" "the secret" "$(throwaway lookup "${item[@]}")"
check "not in the session's keyring" "" "$(secret-tool lookup "${item[@]}")"
through clear "${item[@]}"
check "cleared through the relay" "" "$(throwaway lookup "${item[@]}")"
# A second relay cannot take a name that is held.
"$relay" --name "$name" --to "$address" >/dev/null 2>"$tmp/second.log"
check "a held name is refused" 1 $?

summary

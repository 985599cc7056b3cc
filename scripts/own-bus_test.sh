#!/usr/bin/env bash
# A bus from scripts/own-bus starts none of the services a desktop has
# installed (the set-up installs the usual ones, so that this proves it),
# starts those its caller names, refuses a name the machine has no service
# for, gives back its command's status and leaves no folder behind.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/tmp" "$tmp/config"
. "$here/checks.sh"
# Its folders go to a place of the test's own, and so does the settings
# store's, when the bus starts it.
own_bus() { TMPDIR="$tmp/tmp" XDG_CONFIG_HOME="$tmp/config" bash "$here/own-bus" "$@" 2>"$tmp/err"; }
bus() { dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus "$@"; }
export -f bus
startable() { bus org.freedesktop.DBus.ListActivatableNames | tr -s ' \n' ' ' | sed 's/^ *//;s/ *$//'; }
export -f startable
# Whether NAME can be started on the bus: "started", or the bus's error name.
start() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.StartServiceByName "string:$1" uint32:0 >/dev/null 2>"$tmp/start" &&
    echo started || sed -n 's/^Error \([^:]*\):.*/\1/p' "$tmp/start"
}
export -f start
export tmp
machine_has() {
  local folder
  local data=${XDG_DATA_DIRS:-/usr/local/share:/usr/share}
  for folder in ${data//:/ } /usr/share; do
    grep -qlxF "Name=$1" "$folder"/dbus-1/services/*.service 2>/dev/null && return 0
  done
  return 1
}

check "a bus of its own can start nothing" "array [ org.freedesktop.DBus ]" \
  "$(own_bus bash -c startable)"
desktop=(org.freedesktop.portal.Desktop org.freedesktop.Notifications org.xfce.Xfconf
  org.freedesktop.secrets)
for name in "${desktop[@]}"; do
  machine_has "$name" || echo "note: this machine has no service named $name: its case proves little"
  check "$name is not started there" "org.freedesktop.DBus.Error.ServiceUnknown" \
    "$(own_bus bash -c 'start "$0"' "$name")"
done

# A service the caller names, by the machine's description of it, and no other.
check "a named service can be started" "array [ org.freedesktop.DBus org.xfce.Xfconf ] started" \
  "$(own_bus --service org.xfce.Xfconf -- bash -c 'echo $(startable) $(start org.xfce.Xfconf)')"
check "the others still cannot" "org.freedesktop.DBus.Error.ServiceUnknown" \
  "$(own_bus --service org.xfce.Xfconf -- bash -c 'start org.freedesktop.portal.Desktop')"

out=$(own_bus --service org.tarnbrook.Nothing -- echo ran)
check "a name the machine has no service for is refused" "1 '' yes" \
  "$? '$out' $(grep -q 'no service named org.tarnbrook.Nothing' "$tmp/err" && echo yes)"

own_bus bash -c 'exit 3'
check "the command's status comes back" 3 $?
own_bus --service org.xfce.Xfconf -- bash -c 'exit 4'
check "with a named service too" 4 $?
check "no folder is left behind" "" "$(ls -A "$tmp/tmp")"
summary

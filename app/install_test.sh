#!/usr/bin/env bash
# The install as a distribution makes it: `cmake --install` with the /usr
# prefix into a temporary DESTDIR. Every file must land where the desktop
# looks for it, and nothing else may be installed; desktop-file-validate must
# accept both desktop entries; the installed programs must start (--help), the
# program must find its library, the window program must refuse to start by
# hand, and the widget program must find its data from where it is installed.
# The window program carries no search path of its own: it loads the
# system's libraries as installed.
#   install_test.sh BUILD SOURCE APP_ID
set -euo pipefail
build=$1
source=$2
app_id=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dest=$work/dest
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

DESTDIR=$dest cmake --install "$build" --prefix /usr >"$work/install.log"

{
  echo /usr/bin/tarnbrook
  echo /usr/bin/tarnbrook-widgets
  echo /usr/libexec/tarnbrook/tarnbrook-window
  echo /usr/libexec/tarnbrook/tarnbrook-resident.so
  echo "/usr/share/applications/$app_id.desktop"
  echo "/usr/share/icons/hicolor/256x256/apps/$app_id.png"
  echo "/etc/xdg/autostart/$app_id.widgets.desktop"
  (cd "$source/widgets/kit/resources" && find . -type f | sed 's|^\.|/usr/share/tarnbrook-widgets|')
} | sort >"$work/expected"
(cd "$dest" && find . ! -type d | sed 's|^\.||' | sort) >"$work/installed"
if ! diff -u "$work/expected" "$work/installed"; then
  fail "the installed files differ from the expected ones (- expected, + installed)"
fi

for entry in "usr/share/applications/$app_id.desktop" "etc/xdg/autostart/$app_id.widgets.desktop"; do
  # Hints are advice; errors and warnings are faults of the entry.
  if ! out=$(desktop-file-validate --no-hints "$dest/$entry" 2>&1) || [ -n "$out" ]; then
    fail "desktop-file-validate refuses /$entry: $out"
  fi
done

# The programs never touch the folders of whoever runs the test.
export HOME=$work/home XDG_CONFIG_HOME=$work/config
for program in tarnbrook tarnbrook-widgets; do
  if ! out=$("$dest/usr/bin/$program" --help 2>&1); then
    fail "$program --help failed: $out"
  elif ! grep -qi "^usage" <<<"$out"; then
    fail "$program --help printed no usage: $out"
  fi
done

# The installed launcher finds the resident's library, which reads the
# command line again and refuses a wrong log level.
if out=$("$dest/usr/bin/tarnbrook" --log-level loud 2>&1) || ! grep -q 'log level \\"loud\\"' <<<"$out"; then
  fail "the installed tarnbrook did not load its library: $out"
fi

# The window program, where the program looks for it, runs only as the
# program starts it.
if out=$("$dest/usr/libexec/tarnbrook/tarnbrook-window" 2>&1) || [ $? -ne 2 ]; then
  fail "tarnbrook-window ran without the program's socket: $out"
fi

# Nor does it search folders of its own for libraries.
if out=$(readelf -d -W "$dest/usr/libexec/tarnbrook/tarnbrook-window" | grep -E '\((RPATH|RUNPATH)\)'); then
  fail "the installed tarnbrook-window searches folders of its own for libraries: $out"
fi

# The widget program's Polish texts come from its data folder: the list
# widget's title reads in Polish only when that folder was found.
mkdir -p "$XDG_CONFIG_HOME/tarnbrook/widgets"
echo '{"language":"pl"}' >"$XDG_CONFIG_HOME/tarnbrook/widgets/state.json"
if ! out=$("$dest/usr/bin/tarnbrook-widgets" render --kind my-spaces --family large --dump-layout - 2>&1); then
  fail "tarnbrook-widgets render failed: $out"
elif ! grep -q "Moje przestrzenie" <<<"$out"; then
  fail "the installed tarnbrook-widgets did not find its data in /usr/share/tarnbrook-widgets"
fi

[ $status -eq 0 ] && echo "the install puts $(wc -l <"$work/installed") files where they belong"
exit $status

#!/usr/bin/env bash
# The install as a distribution makes it: `cmake --install` with the /usr
# prefix into a temporary DESTDIR. Every file must land where the desktop
# looks for it, and nothing else may be installed; desktop-file-validate must
# accept both desktop entries; the installed programs must start (--help), the
# program must find its library and its window program, the window program
# must refuse to start by hand, and the widget program must find its data from
# where it is installed; a library cut short is named. The window program
# carries no search path of its own (it loads the system's libraries as
# installed), and the resident's library names libcurl, which it loads by
# name, in its .note.dlopen note.
#
# BUILD's private files lie in its LIBEXECDIR. Given OTHER_LIBEXECDIR, the
# same again for the sources configured with that folder instead (a Debian
# package's lib/<triplet> where BUILD has libexec, or the reverse), built in a
# folder beside BUILD with BUILD's own settings, kept there so that a later
# run rebuilds only what changed.
#   install_test.sh BUILD SOURCE APP_ID LIBEXECDIR [OTHER_LIBEXECDIR]
set -euo pipefail
build=$(cd "$1" && pwd)
source=$2
app_id=$3
libexec=$4
other_libexec=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

# Starts the installed program on a session bus of its own and waits for it
# to start its window program; that must be the one installed in PRIVATE.
# Needs a display (scripts/test gives one).
check_start() {
  local dest=$1 private=$2 log=$work/start.log pid="" window="" exe
  if [ -z "${DISPLAY:-}" ]; then
    echo "no display: the start of the program installed in $dest is not checked"
    return
  fi
  rm -f "$work/pid"
  # The shell on the bus says which pid the program has: the one signalled below.
  bash "$source/scripts/own-bus" bash -c '"$@" & echo $! >"'"$work/pid"'"; wait $!' - \
    "$dest/usr/bin/tarnbrook" --log-level debug --daemon-addr "unix://$work/no-service.sock" \
    >/dev/null 2>"$log" &
  local session=$!
  for _ in $(seq 1 600); do
    [ -s "$work/pid" ] && pid=$(cat "$work/pid")
    window=$(sed -n 's/.*window: the window process started (pid \([0-9]*\)).*/\1/p' "$log" | head -1)
    [ -n "$window" ] && break
    kill -0 "$session" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$window" ]; then
    fail "the program installed in $dest started no window process: $(cat "$log")"
  else
    exe=$(readlink "/proc/$window/exe" || true)
    if [ "$exe" != "$dest$private/tarnbrook-window" ]; then
      fail "the program installed in $dest started ${exe:-a process already gone}, not $dest$private/tarnbrook-window"
    fi
  fi
  # Asked to end as a session would, then ended (only what was started here).
  if [[ "$pid" =~ ^[0-9]+$ ]] && [ "$pid" -gt 1 ]; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 200); do
      kill -0 "$session" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$session" 2>/dev/null; then
      fail "the program installed in $dest did not end when asked"
      kill -KILL "$pid" 2>/dev/null || true
    fi
  else
    kill -TERM "$session" 2>/dev/null || true
  fi
  wait "$session" || true
}

# Checks an install into DEST whose private files lie in PRIVATE.
check_install() {
  local dest=$1 private=$2 out
  {
    echo /usr/bin/tarnbrook
    echo /usr/bin/tarnbrook-widgets
    echo "$private/tarnbrook-window"
    echo "$private/tarnbrook-resident.so"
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
  if out=$("$dest$private/tarnbrook-window" 2>&1) || [ $? -ne 2 ]; then
    fail "tarnbrook-window ran without the program's socket: $out"
  fi
  if out=$(readelf -d -W "$dest$private/tarnbrook-window" | grep -E '\((RPATH|RUNPATH)\)'); then
    fail "the installed tarnbrook-window searches folders of its own for libraries: $out"
  fi

  # The note a packager's dependency tools read: one of owner FDO and type
  # 0x407c0c0a (named by newer readelf), whose text is a JSON array naming
  # libcurl by its ABI name.
  local library=$dest$private/tarnbrook-resident.so
  if [ "$(readelf -n -W "$library" | grep -cE '^\s*FDO\s+\S+\s+(Unknown note type: \(0x407c0c0a\)|FDO_DLOPEN_METADATA)')" != 1 ]; then
    fail "the installed tarnbrook-resident.so has not one .note.dlopen note: $(readelf -n -W "$library")"
  elif ! out=$(readelf -p .note.dlopen -W "$library" | sed -n 's/^ *\[ *[0-9a-f]*\]  \(\[{.*\)$/\1/p' | python3 -c '
import json, sys
for entry in json.loads(sys.stdin.read()):
    if entry["soname"] == ["libcurl.so.4"] and entry["priority"] == "required" \
            and entry["feature"] and entry["description"]:
        sys.exit(0)
sys.exit("no entry names libcurl.so.4")' 2>&1); then
    fail "the .note.dlopen note of the installed tarnbrook-resident.so does not name libcurl: $out"
  fi

  # The widget program's Polish texts come from its data folder: the list
  # widget's title reads in Polish only when that folder was found.
  rm -rf "$XDG_CONFIG_HOME"
  mkdir -p "$XDG_CONFIG_HOME/tarnbrook/widgets"
  echo '{"language":"pl"}' >"$XDG_CONFIG_HOME/tarnbrook/widgets/state.json"
  if ! out=$("$dest/usr/bin/tarnbrook-widgets" render --kind my-spaces --family large --dump-layout - 2>&1); then
    fail "tarnbrook-widgets render failed: $out"
  elif ! grep -q "Moje przestrzenie" <<<"$out"; then
    fail "the installed tarnbrook-widgets did not find its data in /usr/share/tarnbrook-widgets"
  fi
  rm -rf "$XDG_CONFIG_HOME"

  check_start "$dest" "$private"

  # The resident's library cut short, as a full disk leaves an upgrade: the
  # installed launcher names it and fails, starting nothing, where loading it
  # ended the launcher with SIGBUS.
  local code=0
  mv "$library" "$work/whole.so"
  head -c $(($(stat -c %s "$work/whole.so") / 2)) "$work/whole.so" >"$library"
  out=$(timeout 60 "$dest/usr/bin/tarnbrook" --daemon-addr "unix://$work/no-service.sock" 2>&1) || code=$?
  mv "$work/whole.so" "$library"
  if [ "$code" != 1 ] || [[ $out != "tarnbrook: a file of the program is damaged: $library ("*"); install Tarnbrook again" ]]; then
    fail "the installed tarnbrook with its library cut short ended with $code and said: $out"
  fi
  echo "the install into $private puts $(wc -l <"$work/installed") files where they belong"
}

# The other folder, in a build of its own with this build's settings (its
# type, compilers, sanitizers and TB_ settings), so that ccache serves it from
# this build's objects, and without tests, as a package build without them
# has it: only the installed programs are built. Built before the folders
# below are set, in which ccache would find no cache.
other=$build-libexec
if [ -n "$other_libexec" ]; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$source} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  settings=()
  while IFS= read -r line; do
    settings+=("-D$line")
  done < <(grep -E '^(TB_[A-Z0-9_]+|CMAKE_BUILD_TYPE|CMAKE_(C|CXX)_COMPILER|CMAKE_(C|CXX)_FLAGS(_[A-Z]+)?):(STRING|BOOL|FILEPATH|PATH)=' \
    "$build/CMakeCache.txt")
  configure() {
    cmake -S "$source" -B "$other" -G Ninja "${settings[@]}" \
      -DCMAKE_INSTALL_LIBEXECDIR="$other_libexec" -DBUILD_TESTING=OFF -DTB_ARM64_CHECK=OFF \
      -DTB_FUZZ=OFF -DTB_BENCH=OFF -DTB_LIBEXEC_CHECK=OFF >"$work/configure.log" 2>&1
  }
  # A folder left by a build of other sources is made anew.
  if ! configure; then
    rm -rf "$other"
    configure || { cat "$work/configure.log" >&2; exit 1; }
  fi
  if ! cmake --build "$other" -j 3 >"$work/build.log" 2>&1; then
    tail -50 "$work/build.log" >&2
    echo "FAIL: the build with CMAKE_INSTALL_LIBEXECDIR=$other_libexec failed" >&2
    exit 1
  fi
fi

# The programs never touch the folders of whoever runs the test.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data \
  XDG_CACHE_HOME=$work/cache

# The private files' folder once installed with the /usr prefix.
private() {
  case $1 in
    /*) echo "$1/tarnbrook" ;;
    *) echo "/usr/$1/tarnbrook" ;;
  esac
}
DESTDIR=$work/dest cmake --install "$build" --prefix /usr >"$work/install.log"
check_install "$work/dest" "$(private "$libexec")"
if [ -n "$other_libexec" ]; then
  DESTDIR=$work/other cmake --install "$other" --prefix /usr >"$work/install.log"
  check_install "$work/other" "$(private "$other_libexec")"
else
  echo "skipped: an install with the other libexec folder (-DTB_LIBEXEC_CHECK=ON asks for it)"
fi

exit $status

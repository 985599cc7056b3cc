#!/usr/bin/env bash
# The resident program links nothing of WebKit (its JavaScript engine
# included); the window program, which shows the page, does. The launcher
# links only the C and C++ runtimes: anything more would be loaded before it
# starts the window process. libcurl, and the TLS libraries it needs, come
# with the first request rather than with the resident. The window program
# carries no search path of its own: it, and the processes WebKit starts
# from it, load the system's libraries as installed.
#   libraries_test.sh LAUNCHER RESIDENT_LIBRARY WINDOW_PROGRAM
set -euo pipefail
launcher=$1 resident=$2 window=$3
status=0
launcher_libs=$(ldd "$launcher")
# A sanitizer's runtime comes with every program of a sanitizer build.
extra=$(grep -Ev '^\s*(linux-vdso|/lib64/ld-linux|lib(c|m|stdc\+\+|gcc_s|asan|ubsan|tsan)\.so)' <<<"$launcher_libs" || true)
if [ -n "$extra" ]; then
  echo "the launcher loads more than the C and C++ runtimes:" >&2
  echo "$extra" >&2
  status=1
fi
for program in "$launcher" "$resident"; do
  if grep -Ei 'webkit|javascriptcore' <<<"$(ldd "$program")"; then
    echo "the resident program loads WebKit: $program" >&2
    status=1
  fi
done
# libcurl and what it drags in (TLS, LDAP, RTMP, Kerberos, whose constructors
# run as they load) come with the first request, not with the program.
if grep -E 'lib(curl|gnutls|ldap|rtmp|p11-kit)' <<<"$(ldd "$resident")"; then
  echo "the resident program loads libcurl or its libraries at start: $resident" >&2
  status=1
fi
if ! grep -qi 'webkit2gtk' <<<"$(ldd "$window")"; then
  echo "the window program does not load WebKit: the check above proves nothing" >&2
  status=1
fi
if paths=$(readelf -d -W "$window" | grep -E '\((RPATH|RUNPATH)\)'); then
  echo "the window program searches folders of its own for libraries:" >&2
  echo "$paths" >&2
  status=1
fi
[ $status -eq 0 ] && echo "ok: the launcher loads $(wc -l <<<"$launcher_libs") libraries, the resident $(ldd "$resident" | wc -l), none of WebKit"
exit $status

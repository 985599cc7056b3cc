# Shared by the bench scripts that run a window and weigh its processes;
# sourced, not run.

# Runs the calling script again inside a private session bus and Xvfb when
# there is no display: call it with the script's own arguments.
with_display() {
  if [ -z "${TB_BENCH_INNER:-}" ] && [ -z "${DISPLAY:-}" ]; then
    export TB_BENCH_INNER=1
    exec bash "$(dirname "${BASH_SOURCE[0]}")/../scripts/own-bus" \
      xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
  fi
}

# The process and every process below it.
tree() {
  local pids=("$1") i=0
  while [ $i -lt ${#pids[@]} ]; do
    for child in $(cat /proc/"${pids[$i]}"/task/*/children 2>/dev/null); do pids+=("$child"); done
    i=$((i + 1))
  done
  echo "${pids[@]}"
}

# For a script that runs the program beside a stand-in window program, from
# the build `$1` (a folder of the checkout $root, or an absolute path; in
# $build after): a temporary folder, $tmp, removed at exit, holding the
# development service, signed in, on $tmp/service.sock, and the program as
# installed in $tmp/bin, beside which the script writes its stand-in
# (tarnbrook-window).
with_standin() {
  case $1 in /*) build=$1 ;; *) build="$root/$1" ;; esac
  build=$(cd "$build" && pwd)
  [ -x "$build/app/tarnbrook" ] || { echo "no $build/app/tarnbrook: build first" >&2; exit 1; }
  tmp=$(mktemp -d)
  service_pid=""
  trap standin_cleanup EXIT
  mkfifo "$tmp/service.in"
  exec 3<>"$tmp/service.in"
  "$build/tools/devservice/devservice" --socket "$tmp/service.sock" \
    --server https://manage.example.test --signed-in <&3 >"$tmp/service.log" 2>&1 &
  service_pid=$!
  for _ in $(seq 100); do grep -q listening "$tmp/service.log" 2>/dev/null && break; sleep 0.1; done
  mkdir "$tmp/bin"
  cp "$build/app/tarnbrook" "$tmp/bin/"
  ln -s "$build/app/tarnbrook-resident.so" "$tmp/bin/"
}

standin_cleanup() {
  # Only a process started here is signalled, by its own pid.
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}

# Starts the program beside its stand-in, anew, logging to $tmp/program.log;
# its pid in $pid. Returns once it has started and settled.
start_standin_program() {
  rm -rf "$tmp/config"
  XDG_CONFIG_HOME="$tmp/config" "$tmp/bin/tarnbrook" --daemon-addr "unix://$tmp/service.sock" \
    --log-level debug 2>"$tmp/program.log" &
  pid=$!
  await "$tmp/program.log" "start: the application has started"
  sleep 2
}

# Waits (up to 60 s) until the log `$1` has a line holding one of the texts
# that follow it.
await() {
  local log=$1
  shift
  for _ in $(seq 1 1200); do
    for what in "$@"; do
      if grep -qF -- "$what" "$log"; then return 0; fi
    done
    sleep 0.05
  done
  echo "never saw \"$*\"" >&2
  return 1
}

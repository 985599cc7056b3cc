# Shared by the bench scripts that run a window and weigh its processes;
# sourced, not run.

# Runs the calling script again inside a private session bus and Xvfb when
# there is no display: call it with the script's own arguments.
with_display() {
  if [ -z "${TB_BENCH_INNER:-}" ] && [ -z "${DISPLAY:-}" ]; then
    export TB_BENCH_INNER=1
    exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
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

# shellcheck shell=bash disable=SC2154 # dir belongs to the test script
# Shared by the tests that start daemons: each runs in the background until it writes its
# "ready" line, and every one is stopped when the script exits, also on failure, and $dir
# removed. Sourced once $dir is made.

pids=()

# shellcheck disable=SC2317 # run by the EXIT trap
stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for _ in {1..50}; do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$dir"
}
trap stop_all EXIT
trap 'exit 1' INT TERM HUP

# start NAME COMMAND...: runs the command in the background and waits for its "ready".
start() {
  local name=$1
  shift
  "$@" >"$dir/$name.out" 2>"$dir/$name.err" &
  pids+=($!)
  for _ in {1..100}; do
    [ "$(head -n 1 "$dir/$name.out")" = ready ] && return 0
    kill -0 "$!" 2>/dev/null || break
    sleep 0.1
  done
  echo "FAIL: $name did not start"
  cat "$dir/$name.err"
  exit 1
}

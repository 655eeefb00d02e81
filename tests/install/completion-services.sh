#!/usr/bin/env bash
# Completion of service names from a private service manager with a few services.
# Usage: completion-services.sh COMPLETION_SCRIPT BIN_DIR
set -uo pipefail
here=$(dirname "$0")
bin=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/pontrel-completion.XXXXXX")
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

export PATH="$bin:$PATH" SVCMGR_SOCKET="$dir/svcmgr.sock"
start svcmgr "$bin/svcmgr" --socket "$SVCMGR_SOCKET"
start svchost "$bin/svchost" demo.echo=demo.IEcho demo.clock=demo.IClock 'a: b=IA' \
  'n=I: [x]' 'p: [q=IP' 'x y=IX@fail-query'

# shellcheck source=/dev/null
source "$1"
# shellcheck source=SCRIPTDIR/completion-lib.sh
source "$here/completion-lib.sh"

expect 'a: b|demo.clock|demo.echo|n|p: [q|x y' pontrel check ''
expect 'demo.clock|demo.echo' pontrel check demo.
expect 'demo.echo' pontrel call demo.e
expect 'demo.echo' "$bin/pontrel" call demo.e
expect 'a: b' pontrel check a
# A name may hold ": [", and so may an interface name.
expect 'p: [q' pontrel check p
expect 'n' pontrel check n
expect 'x y' pontrel call x
expect '' pontrel check nothing
expect '' pontrel check demo.echo ''
expect '' pontrel list ''
expect 'i32|s16|null|intent' pontrel call demo.echo 1 ''

# Typed quoted, and typed up to the ':' at which bash split the word (the part before it
# stays on the line).
expect_typed 'a: b' "pontrel check 'a" pontrel check "'a"
expect_typed 'a: b' 'pontrel check a\:\ ' pontrel check 'a\:\ '
expect_typed ' b' 'pontrel check a:' pontrel check a :

exit "$failed"

#!/usr/bin/env bash
# The example services, and pontrel calling them, under valgrind's memcheck: an author who runs
# their own service so, with --error-exitcode, sees only their own errors. The runtime's
# process-wide host lives until exit by design, so only leaks that are definitely lost count.
# pontrel is the build with the C library shared: memcheck cannot follow a static one.
# Usage: memcheck.sh BIN   (exit 77: skipped)
set -uo pipefail
bin=$1
if ! command -v valgrind >/dev/null; then
  echo "SKIP: valgrind is not installed (scripts/install-deps test)"
  exit 77
fi
dir=$(mktemp -d)
# shellcheck source=processes-lib.sh
source "$(dirname "$0")/processes-lib.sh"
export SVCMGR_SOCKET=$dir/svcmgr.sock
memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
  --show-leak-kinds=definite --track-fds=no)

start svcmgr "$bin/svcmgr" --socket "$SVCMGR_SOCKET"
start counter "${memcheck[@]}" --log-file="$dir/counter.valgrind" "$bin/example-counter" demo.counter
start reminder "${memcheck[@]}" --log-file="$dir/reminder.valgrind" "$bin/example-reminder" \
  demo.reminder

failed=0
# client ARGS...: pontrel under memcheck; its own errors fail the test.
client() {
  local out
  out=$(PONTREL_TIMEOUT=20 "${memcheck[@]}" --log-file="$dir/pontrel.valgrind" \
    "$bin/pontrel-dynamic" "$@")
  local status=$?
  if [ $status -ne 0 ]; then
    echo "FAIL: pontrel $* under memcheck: exit status $status"
    cat "$dir/pontrel.valgrind"
    failed=1
  fi
  echo "$out"
}
client list
client call demo.counter 1 i32 5
client call demo.counter 2
client call demo.reminder 1 i32 100 s16 later

# Each example ends at SIGTERM; memcheck's exit status is the verdict.
for name in counter reminder; do
  pid=${pids[$([ $name = counter ] && echo 1 || echo 2)]}
  kill -TERM "$pid"
  wait "$pid"
  status=$?
  if [ $status -ne 0 ]; then
    echo "FAIL: example-$name under memcheck: exit status $status"
    cat "$dir/$name.valgrind"
    failed=1
  fi
done
[ $failed -eq 0 ] && echo "PASS: memcheck found nothing in the examples and pontrel"
exit $failed

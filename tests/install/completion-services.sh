#!/usr/bin/env bash
# Completion of service names from a private service manager with a few services.
# Usage: completion-services.sh COMPLETION_SCRIPT BIN_DIR
set -uo pipefail
here=$(dirname "$0")
bin=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/pontrel-completion.XXXXXX")
# shellcheck source=SCRIPTDIR/processes-lib.sh
source "$here/processes-lib.sh"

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

# A host that does not answer holds nothing up: its name is offered with the others.
start stopped "$bin/svchost" demo.stopped=demo.IStopped
kill -STOP "${pids[-1]}"
expect 'a: b|demo.clock|demo.echo|demo.stopped|n|p: [q|x y' pontrel call ''
kill -CONT "${pids[-1]}"

# Typed quoted, and typed up to the ':' at which bash split the word (the part before it
# stays on the line).
expect_typed 'a: b' "pontrel check 'a" pontrel check "'a"
expect_typed 'a: b' 'pontrel check a\:\ ' pontrel check 'a\:\ '
expect_typed ' b' 'pontrel check a:' pontrel check a :

# Completion ends within 2 s whatever the services do, with the names it could get.
# within_2s WHAT COMMAND...: runs the command and fails the test when it took longer.
within_2s() {
  local what=$1 start=${EPOCHREALTIME/[.,]/} took
  shift
  "$@"
  took=$(((${EPOCHREALTIME/[.,]/} - start) / 1000))
  if ((took >= 2000)); then
    printf 'FAIL: %s took %d ms\n' "$what" "$took"
    failed=1
  fi
}

# An interface name that holds ": [" thousands of times costs no more than another.
colons=$(printf ': [%.0s' {1..20000})
start colons "$bin/svchost" "many=I$colons"
within_2s 'an interface name of 20000 ": ["' \
  expect 'a: b|demo.clock|demo.echo|demo.stopped|many|n|p: [q|x y' pontrel call ''

# Nor do a hundred names whose host never reads: those listed by then are offered.
services=()
for i in {100..199}; do services+=("stop$i=IStop"); done
start stopped100 "$bin/svchost" "${services[@]}"
kill -STOP "${pids[-1]}"
within_2s 'a hundred names of a stopped host' complete_typed 'pontrel check stop' pontrel check stop
if [[ ${COMPREPLY[0]-} != stop100 || ${#COMPREPLY[@]} -ge 100 ]]; then
  printf 'FAIL: wanted the first names of the stopped host, got [%s]\n' "${COMPREPLY[*]}"
  failed=1
fi
kill -CONT "${pids[-1]}"

exit "$failed"

#!/usr/bin/env bash
# Completion of the command words, options, argument keywords and intent keys, with no
# service manager answering (so service names complete to nothing, quietly).
# Usage: completion-words.sh COMPLETION_SCRIPT BIN_DIR
set -uo pipefail
here=$(dirname "$0")
dir=$(mktemp -d "${TMPDIR:-/tmp}/pontrel-completion.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export PATH="$2:$PATH" SVCMGR_SOCKET="$dir/nobody.sock"
# shellcheck source=/dev/null
source "$1"
# shellcheck source=SCRIPTDIR/completion-lib.sh
source "$here/completion-lib.sh"

expect 'list|check|call' pontrel ''
expect 'check|call' pontrel c
expect 'check' pontrel ch
expect '-h|-?' pontrel -
expect 'call' pontrel -h ca
expect '' pontrel -- -
expect '' pontrel list ''
expect '' pontrel check -
expect '' pontrel check ''
expect '' pontrel call ''
expect '' pontrel call foo ''

expect 'i32|s16|null|intent' pontrel call foo 1 ''
expect 'intent' pontrel call foo 1 in
expect '' pontrel call foo 1 i32 ''
expect '' pontrel call foo 1 s16 n
expect 'null' pontrel call foo 1 i32 5 nu
expect 's16' pontrel call foo 1 null s
expect 'action=|data=|type=|launchFlags=|component=|categories=' pontrel call foo 1 intent ''
expect 'component=|categories=' pontrel call foo 1 intent action=VIEW c
expect 'launchFlags=' pontrel call foo 1 s16 x intent l
expect '' pontrel call foo 1 intent nu
expect '' pontrel call foo 1 intent type=c

# Bash splits words at an unquoted ':' or '='.
expect_typed 'null' 'pontrel call a:b 1 nu' pontrel call a : b 1 nu
expect_typed '' 'pontrel call foo 1 intent type=c' pontrel call foo 1 intent type = c
expect_typed 'launchFlags=' 'pontrel call foo 1 intent type=c l' \
  pontrel call foo 1 intent type = c l

exit "$failed"

#!/usr/bin/env bash
# Completion of svcstat's options and of the names from a private service manager.
# Usage: completion-svcstat.sh COMPLETION_SCRIPT BIN_DIR
set -uo pipefail
here=$(dirname "$0")
bin=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/pontrel-completion.XXXXXX")
# shellcheck source=SCRIPTDIR/processes-lib.sh
source "$here/processes-lib.sh"

export PATH="$bin:$PATH" SVCMGR_SOCKET="$dir/svcmgr.sock"
start svcmgr "$bin/svcmgr" --socket "$SVCMGR_SOCKET"
start svchost "$bin/svchost" demo.echo=demo.IEcho demo.clock=demo.IClock 'a: b=IA' \
  'x y=IX' 'q"\\=IQ'

# shellcheck source=/dev/null
source "$1"
complete_function=_svcstat
# shellcheck source=SCRIPTDIR/completion-lib.sh
source "$here/completion-lib.sh"

expect 'a: b|demo.clock|demo.echo|q"\\|x y' svcstat ''
expect 'demo.clock|demo.echo' svcstat demo.
expect 'demo.echo' svcstat demo.clock demo.e
expect 'demo.echo' svcstat --wait demo.e
expect 'demo.echo' svcstat --json --wait demo.e
expect 'x y' svcstat -- x
expect '--json|--users|--follow|--wait|--help|--version' svcstat -
expect '--json' svcstat demo.echo -
expect '--json' svcstat --users --
expect '' svcstat --users ''
expect '' svcstat --follow ''
expect '' svcstat --wait demo.echo ''
expect '' svcstat nothing
# Typed quoted, and typed up to the ':' at which bash split the word.
expect_typed 'a: b' "svcstat 'a" svcstat "'a"
expect_typed ' b' 'svcstat a:' svcstat a :

# With no service manager answering, names complete to nothing, quietly.
SVCMGR_SOCKET=$dir/nobody.sock expect '' svcstat ''

exit "$failed"

#!/usr/bin/env bash
# An install into a fresh prefix puts every file where it belongs.
# Usage: install-files.sh CMAKE BUILD_DIR
set -uo pipefail
cmake=$1 build=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/pontrel-prefix.XXXXXX")
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: install"; exit 1; }

failed=0
fail() { echo "FAIL: $*"; failed=1; }
for program in pontrel svcmgr svchost; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program"
done
for file in share/man/man1/pontrel.1 share/man/man1/svchost.1 share/man/man8/svcmgr.8 \
  share/bash-completion/completions/pontrel lib/systemd/system/svcmgr.service \
  etc/pontrel/svcmgr.policy; do
  [ -f "$prefix/$file" ] || fail "$file"
done
unit=$prefix/lib/systemd/system/svcmgr.service
policy=$prefix/etc/pontrel/svcmgr.policy
grep -qx "ExecStart=$prefix/bin/svcmgr --socket /run/svcmgr.sock --policy $policy" "$unit" ||
  fail "the unit does not start $prefix/bin/svcmgr with $policy"
! grep -q @ "$unit" || fail "the unit has a placeholder left"
# The installed programs run.
"$prefix/bin/svcmgr" --help | grep -q '^usage: svcmgr' || fail "installed svcmgr does not run"
"$prefix/bin/svcmgr" --check-policy "$policy" || fail "the example policy does not check"
exit "$failed"

#!/usr/bin/env bash
# Each manual page given renders without a warning from groff, mandoc and man.
# Usage: man-lint.sh PAGE...
set -uo pipefail
failed=0
for page; do
  for check in "groff -ww -man -z" "mandoc -T lint" "man --warnings -l"; do
    # shellcheck disable=SC2086 # the command and its options are split on purpose
    out=$(MANWIDTH=80 $check "$page" 2>&1 >/dev/null)
    status=$?
    if [ "$status" -ne 0 ] || [ -n "$out" ]; then
      printf 'FAIL %s: %s (status %d)\n%s\n' "$page" "$check" "$status" "$out"
      failed=1
    fi
  done
done
[ $# -gt 0 ] || { echo "FAIL: no pages given"; failed=1; }
exit "$failed"

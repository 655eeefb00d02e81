# shellcheck shell=bash disable=SC2034,SC2154 # failed and dir belong to the test script
# Shared by the completion tests: runs the completion function the way bash does and
# compares what it offers. Sourced after the completion script.

failed=0

# complete_typed LINE WORD...: COMPREPLY for the words bash made of the typed LINE, with
# the cursor at the end of the last word, from the function $complete_function (_pontrel
# unless set). Whatever it writes to standard error is kept.
complete_typed() {
  COMP_LINE=$1
  COMP_POINT=${#COMP_LINE}
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  "${complete_function:-_pontrel}" 2>"$dir/completion.err"
}

# expect_typed WANTED LINE WORD...: the completion offers WANTED, its entries separated by
# '|' and in order ('' for nothing), and is silent.
expect_typed() {
  local wanted=$1 line=$2 got
  shift 2
  complete_typed "$line" "$@"
  got=$(IFS='|' && printf '%s' "${COMPREPLY[*]}")
  if [ "$got" != "$wanted" ]; then
    printf 'FAIL: %q: wanted [%s], got [%s]\n' "$line" "$wanted" "$got"
    failed=1
  elif [ -s "$dir/completion.err" ]; then
    printf 'FAIL: %q wrote to standard error:\n' "$line"
    cat "$dir/completion.err"
    failed=1
  fi
}

# expect WANTED WORD...: as expect_typed, for words typed with one space between them.
expect() {
  local wanted=$1
  shift
  expect_typed "$wanted" "$*" "$@"
}

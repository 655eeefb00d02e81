#!/usr/bin/env bash
# The example service built as someone else's program would be, out of the tree against an
# install into a fresh prefix: by CMake with the shared and with the static library, and by
# hand with pkg-config's flags; and a program with names of its own beside it. Each build serves its counter under a name of its own to a
# private svcmgr, and the installed pontrel calls it.
# Usage: example-build.sh CMAKE BUILD_DIR SOURCE_DIR LIBDIR CXX [FLAGS]
set -uo pipefail
here=$(dirname "$0")
cmake=$1 build=$2 source=$3 libdir=$4 cxx=$5 flags=${6:-}
dir=$(mktemp -d "${TMPDIR:-/tmp}/pontrel-example.XXXXXX")
# shellcheck source=SCRIPTDIR/processes-lib.sh
source "$here/processes-lib.sh"
prefix=$dir/prefix

# quietly LOG COMMAND...: runs the command, its output in $dir/LOG, shown when it fails.
quietly() {
  local log=$dir/$1
  shift
  "$@" >"$log" 2>&1 && return 0
  echo "FAIL: $*"
  cat "$log"
  exit 1
}

quietly install.log "$cmake" --install "$build" --prefix "$prefix"
for linking in shared static; do
  static=OFF
  [ "$linking" = static ] && static=ON
  quietly "cmake-$linking.log" "$cmake" -S "$source/examples" -B "$dir/$linking" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DEXAMPLE_STATIC_RUNTIME=$static
  quietly "build-$linking.log" "$cmake" --build "$dir/$linking"
done
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
# shellcheck disable=SC2046,SC2086 # pkg-config's flags and FLAGS are split on purpose
quietly build-pkg-config.log "$cxx" -std=c++17 $flags $(pkg-config --cflags pontrel-runtime) \
  "$source"/examples/counter/*.cpp -o "$dir/pkg-config-counter" \
  $(pkg-config --libs pontrel-runtime)

# A program with names of its own that the library has inside, and curses' macros first.
neighbour=$here/neighbour.cpp
# shellcheck disable=SC2046,SC2086
quietly neighbour-shared.log "$cxx" -std=c++17 $flags $(pkg-config --cflags pontrel-runtime) \
  "$neighbour" -o "$dir/neighbour-shared" $(pkg-config --libs pontrel-runtime)
# shellcheck disable=SC2046,SC2086
quietly neighbour-static.log "$cxx" -std=c++17 $flags $(pkg-config --cflags pontrel-runtime) \
  "$neighbour" -o "$dir/neighbour-static" "$prefix/$libdir/libpontrel-runtime.a" -pthread

export SVCMGR_SOCKET=$dir/svcmgr.sock
start svcmgr "$prefix/bin/svcmgr" --socket "$SVCMGR_SOCKET"
start shared "$dir/shared/example-counter" counter.shared
start reminder "$dir/shared/example-reminder" reminder.shared
start static "$dir/static/example-counter" counter.static
LD_LIBRARY_PATH=$prefix/$libdir start pkg-config "$dir/pkg-config-counter" counter.pkg-config

failed=0
expected=$'Result: Parcel(\n  0x00000000: 0000002a                            \'*...\'\n)'
for name in counter.shared counter.static counter.pkg-config; do
  got=$("$prefix/bin/pontrel" call "$name" 1 i32 42)
  [ "$got" = "$expected" ] || { printf 'FAIL: %s answered\n%s\n' "$name" "$got"; failed=1; }
done
got=$("$prefix/bin/pontrel" call reminder.shared 1 i32 100 s16 ok)
expected=$'Result: Parcel(\n  0x00000000: 00000002 006b006f 00000000          \'....o.k.....\'\n)'
[ "$got" = "$expected" ] || { printf 'FAIL: reminder.shared answered\n%s\n' "$got"; failed=1; }
for linking in shared static; do
  got=$(LD_LIBRARY_PATH=$prefix/$libdir "$dir/neighbour-$linking")
  [ "$got" = neighbours ] || { echo "FAIL: the $linking neighbour printed $got"; failed=1; }
done
ldd "$dir/static/example-counter" | grep -q pontrel-runtime &&
  { echo "FAIL: the static build loads the shared library"; failed=1; }
exit "$failed"

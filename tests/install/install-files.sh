#!/usr/bin/env bash
# An install into a fresh prefix puts every file where it belongs.
# Usage: install-files.sh CMAKE BUILD_DIR LIBDIR
set -uo pipefail
cmake=$1 build=$2 libdir=$3
prefix=$(mktemp -d "${TMPDIR:-/tmp}/pontrel-prefix.XXXXXX")
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: install"; exit 1; }

failed=0
fail() { echo "FAIL: $*"; failed=1; }
for program in pontrel svcmgr svchost svcstat; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program"
done
for file in share/man/man1/pontrel.1 share/man/man1/svchost.1 share/man/man1/svcstat.1 \
  share/man/man8/svcmgr.8 share/bash-completion/completions/pontrel \
  share/bash-completion/completions/svcstat lib/systemd/system/svcmgr.service \
  lib/systemd/system/svcmgr.socket \
  etc/pontrel/svcmgr.policy \
  include/pontrel/{Client,Service,ServiceHost}.h \
  include/pontrel/platform/{Errors,IBinder,Parcel,RefBase,String16,String8,TextOutput,Visibility,WireLimits}.h \
  "$libdir"/libpontrel-runtime.{a,so.0.3.0} "$libdir"/pkgconfig/pontrel-runtime.pc \
  "$libdir"/cmake/PontrelRuntime/PontrelRuntime{Config,ConfigVersion,Targets}.cmake; do
  [ -f "$prefix/$file" ] || fail "$file"
done
# Nothing of the runtime's inside goes with the headers.
[ "$(find "$prefix/include" -type f | wc -l)" -eq 12 ] || fail "other headers installed"

library=$prefix/$libdir/libpontrel-runtime.so
[ "$(readlink "$library")" = libpontrel-runtime.so.0.3 ] || fail "libpontrel-runtime.so link"
[ "$(readlink "$library.0.3")" = libpontrel-runtime.so.0.3.0 ] || fail "libpontrel-runtime.so.0.3 link"
readelf -d "$library" | grep -q 'SONAME.*\[libpontrel-runtime\.so\.0\.3\]' || fail "soname"
# The inside of the library leaves neither the shared one nor the static one.
inside='pontrel::(ObjectHost|EventLoop|RemoteObject|Listener|UniqueFd|Registrar|UidAccounts)::|'
inside+='pontrel::(setNonBlocking|writeAll)\(|Parcel::(readBytes|appendPadded|appendWord|writeObject)\('
exported=$(nm -DC --defined-only "$library")
grep -q 'pontrel::ServiceHost::run()' <<<"$exported" || fail "the public interface is not exported"
internal=$(grep -E "$inside" <<<"$exported")
[ -z "$internal" ] || fail "internal symbols exported: $internal"
# Nothing but the library's own names goes out: no instantiation of the standard library's.
foreign=$(awk '{ $1 = ""; $2 = ""; sub(/^  /, ""); print }' <<<"$exported" |
  grep -vE '^(pontrel::|(vtable|typeinfo|typeinfo name) for pontrel::|PONTREL_RUNTIME_)')
[ -z "$foreign" ] || fail "names of others exported: $foreign"
archived=$(nm -C --defined-only --extern-only "$prefix/$libdir/libpontrel-runtime.a" | grep ' [TDBR] ')
grep -q 'pontrel::ServiceHost::run()' <<<"$archived" || fail "the static library lacks its interface"
internal=$(grep -E "$inside" <<<"$archived")
[ -z "$internal" ] || fail "internal symbols global in the static library: $internal"
pc=$prefix/$libdir/pkgconfig/pontrel-runtime.pc
grep -qx "prefix=$prefix" "$pc" || fail "pontrel-runtime.pc has no prefix=$prefix"
[ "$(PKG_CONFIG_PATH=${pc%/*} pkg-config --variable=libdir pontrel-runtime)" = "$prefix/$libdir" ] ||
  fail "pontrel-runtime.pc does not name $prefix/$libdir"
[ -f "$prefix/share/doc/pontrel/runtime.md" ] || fail "the library's description is not installed"
[ -f "$prefix/share/man/man3/pontrel-runtime.3" ] || fail "pontrel-runtime(3) is not installed"
unit=$prefix/lib/systemd/system/svcmgr.service
policy=$prefix/etc/pontrel/svcmgr.policy
grep -qx "ExecStart=$prefix/bin/svcmgr --socket /run/svcmgr.sock --policy $policy" "$unit" ||
  fail "the unit does not start $prefix/bin/svcmgr with $policy"
! grep -q "@[a-z]*@" "$unit" || fail "the unit has a placeholder left"
# Hardened: the init system's own analysis rates its exposure at most 3.0 (of 10).
if command -v systemd-analyze >/dev/null; then
  systemd-analyze security --offline=yes --threshold=30 "$unit" >/dev/null 2>&1 ||
    fail "the unit is exposed more than 3.0: $(systemd-analyze security --offline=yes "$unit" 2>&1 | tail -1)"
fi
# With the prefix /usr, the policy goes to /etc (GNUInstallDirs), and the unit says so.
staged=$prefix/staged
DESTDIR=$staged "$cmake" --install "$build" --prefix /usr >/dev/null || fail "install to /usr"
[ -f "$staged/etc/pontrel/svcmgr.policy" ] || fail "the policy is not in /etc/pontrel for /usr"
grep -qx "ExecStart=/usr/bin/svcmgr --socket /run/svcmgr.sock --policy /etc/pontrel/svcmgr.policy" \
  "$staged/usr/lib/systemd/system/svcmgr.service" || fail "the unit for /usr does not name /etc"
# The installed programs run.
"$prefix/bin/svcmgr" --help | grep -q '^usage: svcmgr' || fail "installed svcmgr does not run"
"$prefix/bin/svcstat" --help | grep -q '^usage: svcstat' || fail "installed svcstat does not run"
"$prefix/bin/svcmgr" --check-policy "$policy" || fail "the example policy does not check"
exit "$failed"

#!/usr/bin/env bash
# What android/make_stubs.py reads from the C library's symbol maps, against
# what the maps say, for the ABI's architecture: a symbol where its
# architectures and level include it and nowhere else, under its version
# node, unversioned below a versioned=N level, and nothing of a private node.
# A stub that offered a name or version the device's library lacks would let
# a library link that then fails to load there.
# Usage: check_stub_lists.sh ABI
set -euo pipefail
abi=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/abis.sh"
arch=$(abi_get "$abi" android_arch)
fail() { echo "check_stub_lists.sh: $*" >&2; exit 1; }

# architecture  level  name as a library records it  offered (1) or not (0)
cases='
arm     21  __aeabi_memcpy               1
arm     21  __aeabi_memcpy@LIBC_N        0
arm     24  __aeabi_memcpy               0
arm     24  __aeabi_memcpy@LIBC_N        1
arm     28  __aeabi_memcpy@LIBC_PRIVATE  0
arm     21  __stack_chk_guard@LIBC       1
arm     21  __connect@LIBC               1
arm64   21  __connect@LIBC               0
x86     21  __connect@LIBC               1
x86_64  21  __connect@LIBC               0
arm     21  __fread_chk@LIBC_N           0
arm64   24  __fread_chk@LIBC_N           1
x86     23  __fread_chk@LIBC_N           0
x86_64  24  __fread_chk@LIBC_N           1
arm     27  getrandom@LIBC_P             0
arm64   28  getrandom@LIBC_P             1
x86     27  getrandom@LIBC_P             0
x86_64  28  getrandom@LIBC_P             1
arm64   21  arc4random_buf@LIBC          1
x86     21  dlopen@LIBC                  1
x86_64  21  sin@LIBC                     1
arm64   21  android_dlopen_ext@LIBC      1
arm64   21  cabsl@LIBC                   0
arm64   23  cabsl@LIBC                   1
x86     21  cabsl@LIBC                   1
x86_64  21  cabsl@LIBC                   0
'
checked=0
declare -A offered=()
while read -r case_arch level name want; do
  [ -n "$case_arch" ] && [ "$case_arch" = "$arch" ] || continue
  if [ -z "${offered[$level]+set}" ]; then
    offered[$level]=$(python3 "$root/android/make_stubs.py" --list \
      --sysroot "$root/android/sysroot" --arch "$arch" --api "$level")
  fi
  got=0
  grep -qxF "$name" <<<"${offered[$level]}" && got=1
  [ "$got" = "$want" ] || fail "$arch at API $level: $name offered: $got, want $want"
  checked=$((checked + 1))
done <<<"$cases"
[ "$checked" -gt 0 ] || fail "no case for $arch"
echo "check_stub_lists.sh: $arch: the stubs offer what the maps give, $checked cases"

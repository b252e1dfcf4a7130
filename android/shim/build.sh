#!/usr/bin/env bash
# Builds, with the ABI's glibc toolchain (toolchain.sh), the forwarding
# libc.so that lets glibc's loader load an Android library of the ABI
# (libc_shim.c), and on arm64-v8a also libtp_guard.so (tp_guard.c), to be
# preloaded. Both land in OUT; put OUT first on LD_LIBRARY_PATH.
# Usage: build.sh ABI OUT
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: build.sh ABI OUT" >&2; exit 2; }
abi=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=android/shim/toolchain.sh
source "$here/toolchain.sh"
shim_toolchain "$abi"
mkdir -p "$out"
common=(-O2 -fPIC -shared -Wall -Wextra -Werror '-Wl,-z,defs' '-Wl,-z,now')
# On arm64-v8a the shim needs libtp_guard.so, and checks at load that it owns
# the guard's slot: where it was not loaded first, loading fails loudly,
# rather than the Android code reading glibc's word as its guard.
guard=()
if [ "$abi" = arm64-v8a ]; then
  "${shim_cc[@]}" "${common[@]}" '-Wl,-z,norelro' '-Wl,-soname,libtp_guard.so' \
    -o "$out/libtp_guard.so" "$here/tp_guard.c"
  guard=("$out/libtp_guard.so")
fi
# -fno-builtin keeps the forwarding calls calls of glibc's functions (on ARM
# clang would otherwise turn memcpy into __aeabi_memcpy, which is this file's).
"${shim_cc[@]}" "${common[@]}" -fno-builtin '-Wl,-soname,libc.so' \
  -Wl,--version-script="$here/libc_shim.map" -o "$out/libc.so" "$here/libc_shim.c" \
  ${guard[@]+"${guard[@]}"}

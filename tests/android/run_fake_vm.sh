#!/usr/bin/env bash
# Runs an Android build of libhlqvr.so in fake_vm.cpp's VM: the forwarding
# libc.so and fake_vm are built with the ABI's glibc toolchain
# (android/shim/toolchain.sh: Debian's soft-float armel one for armeabi-v7a),
# and fake_vm runs natively or under qemu-user with the shim first on
# LD_LIBRARY_PATH. On arm64-v8a, fake_vm is linked first with libtp_guard.so,
# which owns the slot Android's code reads its stack guard from.
# Usage: run_fake_vm.sh LIBRARY ABI WORK
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: run_fake_vm.sh LIBRARY ABI WORK" >&2; exit 2; }
lib=$(realpath "$1") abi=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=android/shim/toolchain.sh
source "$root/android/shim/toolchain.sh"
shim_toolchain "$abi"

rm -rf "$work"
mkdir -p "$work/include"
bash "$root/android/shim/build.sh" "$abi" "$work/shim"
# The library's own jni.h (cmake/android.cmake compiles it against this one),
# and the names of its tables' slots, in order, for the traps.
jni=/usr/include/android/nativehelper/jni.h
cp "$jni" "$work/include/jni.h"
slots() {
  awk -v s="struct $1 {" '$0 == s {f = 1; next} f && /^};/ {f = 0} f' "$jni" |
    grep -oE '^ *void\* +reserved[0-9]+|\(\*[A-Za-z0-9_]+\)' |
    sed -E 's/^ *void\* +//; s/[(*)]//g; s/.*/"&",/'
}
slots JNINativeInterface >"$work/include/jni_env_slots.inc"
slots JNIInvokeInterface >"$work/include/jni_vm_slots.inc"

first=()
[ "$abi" != arm64-v8a ] || first=("$work/shim/libtp_guard.so")
"${shim_cxx[@]}" -std=c++20 -O1 -Wall -Wextra -Werror -isystem "$work/include" \
  -o "$work/fake_vm" ${first[@]+"${first[@]}"} "$here/fake_vm.cpp" -ldl

if [ "$abi" = armeabi-v7a ]; then
  how="emulated, Debian's armel userland: ${shim_run[*]}"
else
  how=$("$root/scripts/emulation/run_abi.sh" --mode "$abi")
fi
echo "run_fake_vm.sh: $abi, $how"
status=0
LD_LIBRARY_PATH="$work/shim${shim_libpath:+:$shim_libpath}" "${shim_run[@]}" "$work/fake_vm" "$lib" "$root/tests/fixtures" || status=$?
echo "run_fake_vm.sh: not checked here: Android's own loader (linker namespaces, the API-level" \
  "note, 16 KB pages) and Android's C library; glibc's loader and glibc ran the library instead."
exit "$status"

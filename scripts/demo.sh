#!/usr/bin/env bash
# Builds libhlqvr.so for x86_64 and 32-bit x86 against glibc, installs both
# into dist/lib/<abi>/, runs the primitives' known-answer tests in each ABI
# (on every code path its CPU runs), and then a short Java program in a
# 64-bit and a 32-bit JVM: the library's version, the envelope of a text, and
# that envelope opened. Then the library an app ships: the Android x86 build
# (the android-x86 preset, against Android's C library, API 21), checked as a
# device's loader would check it and run in the 32-bit JVM through the
# forwarding libc.so of android/shim. Where the host cannot run i386 code,
# the 32-bit side runs under qemu-i386. Last, the hlqvr command-line tool
# opens the envelope the Android library made.
# Usage: demo.sh [TEXT...]
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/common.sh

prepare
build_and_install_dist hlqvr hlqvr_c hlqvr_tool hlqvr_man_page hlqvr_primitive_tests
classes=build/demo-classes
compile_java "$classes" java/src/demo/Demo.java

for abi in $(abis_with jdk_arch); do
  mode=$(scripts/emulation/run_abi.sh --mode "$abi")
  echo "== $abi ($mode): AES-128, CBC and base64url against published vectors"
  scripts/emulation/run_abi.sh "$abi" "build/$(abi_get "$abi" linux_preset)/tests/hlqvr_primitive_tests" --gtest_brief=1
  echo "== $abi ($mode): dist/lib/$abi/libhlqvr.so in a JVM"
  scripts/emulation/run_java.sh "$abi" -Xcheck:jni -Djava.library.path="dist/lib/$abi" -cp "$classes" Demo "$@" |
    tee build/demo-output.txt
done

echo "== the app's library: Android x86, API 21, checked as a device's loader would check it"
build_preset android-x86 hlqvr
cmake --install build/android-x86 --prefix dist/android --strip --component jni >/dev/null
bash scripts/check/check_android_library.sh dist/android/lib/x86/libhlqvr.so x86 21
echo "== dist/android/lib/x86/libhlqvr.so in the 32-bit JVM ($(scripts/emulation/run_abi.sh --mode x86)), through" \
  "android/shim's libc.so (Android's own loader and C library run only on a device)"
bash android/shim/build.sh x86 build/demo-shim
LD_LIBRARY_PATH=$PWD/build/demo-shim scripts/emulation/run_java.sh x86 -Xcheck:jni \
  -Djava.library.path=dist/android/lib/x86 -cp "$classes" Demo "$@" | tee build/demo-output.txt

tool=build/x86_64/tools/hlqvr
envelope=$(sed -n 's/^envelope: //p' build/demo-output.txt)
echo "== the hlqvr tool ($tool) opens the Android library's envelope, and inspects it"
"$tool" open "$envelope"
"$tool" inspect "$envelope"

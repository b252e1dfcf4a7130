#!/usr/bin/env bash
# Builds libhlqvr.so for x86_64 and 32-bit x86, installs both into
# dist/lib/<abi>/, runs the primitives' known-answer tests in each ABI (on
# every code path its CPU runs), and then a short Java program in a 64-bit and a 32-bit JVM: the
# library's version, the envelope of a text, and that envelope opened. Where
# the host cannot run i386 code, the 32-bit side runs under qemu-i386. Last,
# the hlqvr command-line tool opens the 32-bit JVM's envelope.
# Usage: demo.sh [TEXT...]
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/common.sh

prepare
build_and_install_dist hlqvr hlqvr_c hlqvr_tool hlqvr_man_page hlqvr_primitive_tests
classes=build/demo-classes
compile_java "$classes" java/src/demo/Demo.java

for abi in $(abis_with jdk_arch); do
  mode=$(scripts/run_abi.sh --mode "$abi")
  echo "== $abi ($mode): AES-128, CBC and base64url against published vectors"
  scripts/run_abi.sh "$abi" "build/$(abi_get "$abi" linux_preset)/tests/hlqvr_primitive_tests" --gtest_brief=1
  echo "== $abi ($mode): dist/lib/$abi/libhlqvr.so in a JVM"
  scripts/run_java.sh "$abi" -Xcheck:jni -Djava.library.path="dist/lib/$abi" -cp "$classes" Demo "$@" |
    tee build/demo-output.txt
done

tool=build/x86_64/tools/hlqvr
envelope=$(sed -n 's/^envelope: //p' build/demo-output.txt)
echo "== the hlqvr tool ($tool) opens the 32-bit JVM's envelope, and inspects it"
"$tool" open "$envelope"
"$tool" inspect "$envelope"

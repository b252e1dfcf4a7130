#!/usr/bin/env bash
# Builds libhlqvr.so for x86_64 and 32-bit x86, installs both into
# dist/lib/<abi>/, runs a known-answer self-check of the primitives in each
# ABI, and then a short Java program in a 64-bit and a 32-bit JVM: the
# library's version, the envelope of a text, and that envelope opened.
# Usage: demo.sh [TEXT...]
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/common.sh

bash scripts/setup.sh
build_and_install_dist hlqvr hlqvr_selfcheck
classes=build/demo-classes
compile_java "$classes" java/src/demo/Demo.java

for abi in x86_64 x86; do
  echo "== $abi: self-check of AES-128, CBC and base64url"
  "build/$abi/tools/hlqvr_selfcheck"
  echo "== dist/lib/$abi/libhlqvr.so"
  "${jvm[$abi]}" -Xcheck:jni -Djava.library.path="dist/lib/$abi" -cp "$classes" Demo "$@"
done

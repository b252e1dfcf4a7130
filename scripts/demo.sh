#!/usr/bin/env bash
# Builds libhlqvr.so for x86_64 and 32-bit x86, installs both into
# dist/lib/<abi>/, runs a known-answer self-check of the primitives in each
# ABI, and then a short Java program in a 64-bit and a 32-bit JVM: the
# library's version, the envelope of a text, and that envelope opened.
# Usage: demo.sh [TEXT...]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
for preset in x86_64 x86; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target hlqvr hlqvr_selfcheck >/dev/null
  cmake --install "build/$preset" --prefix dist --strip >/dev/null
done

classes=build/demo-classes
mkdir -p "$classes"
/usr/lib/jvm/java-17-openjdk-amd64/bin/javac --release 17 -d "$classes" \
  java/src/main/com/component/hlqvrutils/lib/D.java java/src/demo/Demo.java

declare -A jvm=(
  [x86_64]=/usr/lib/jvm/java-17-openjdk-amd64/bin/java
  [x86]=/usr/lib/jvm/java-17-openjdk-i386/bin/java
)
for abi in x86_64 x86; do
  echo "== $abi: self-check of AES-128, CBC and base64url"
  "build/$abi/tools/hlqvr_selfcheck"
  echo "== dist/lib/$abi/libhlqvr.so"
  "${jvm[$abi]}" -Xcheck:jni -Djava.library.path="dist/lib/$abi" -cp "$classes" Demo "$@"
done

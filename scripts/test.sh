#!/usr/bin/env bash
# Everything: installs what is missing, checks formatting and lint, builds every
# variant (the four Android ABIs x86_64, x86, arm64-v8a and armeabi-v7a; a
# clang + libc++ host build; x86_64 and x86 under ASan + UBSan; the libFuzzer
# build) and runs all their tests, the bounded fuzz runs included. The release
# variants also install the libraries into dist/lib/<abi>/. Code the host
# cannot run natively runs under qemu-user (scripts/run_abi.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

presets=(x86_64 x86 arm64-v8a armeabi-v7a clang-libcxx asan asan-x86 fuzz)
for preset in "${presets[@]}"; do
  echo "== configure and build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

echo "== lint"
bash scripts/lint.sh

for preset in "${presets[@]}"; do
  case "$preset" in
    *x86) abi=x86 ;;
    arm64-v8a | armeabi-v7a) abi=$preset ;;
    *) abi=x86_64 ;;
  esac
  echo "== test: $preset ($abi code runs $(scripts/run_abi.sh --mode "$abi"))"
  ctest --preset "$preset"
done

echo "== Android archive (structure only, from the libraries above)"
bash scripts/test_aar.sh

echo "== all tests passed"

#!/usr/bin/env bash
# Everything: installs what is missing, checks formatting and lint, builds every
# variant (x86_64, 32-bit x86, both under ASan + UBSan, and the libFuzzer build)
# and runs all their tests, the bounded fuzz runs included. The release variants
# also install the libraries into dist/lib/<abi>/. Where the host cannot run
# i386 code, the 32-bit tests run under qemu-i386 (scripts/run_abi.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

presets=(x86_64 x86 asan asan-x86 fuzz)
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
    *) abi=x86_64 ;;
  esac
  echo "== test: $preset ($abi code runs $(scripts/run_abi.sh --mode "$abi"))"
  ctest --preset "$preset"
done

echo "== all tests passed"

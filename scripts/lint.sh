#!/usr/bin/env bash
# Formatting and static analysis: clang-format over every C++ file, clang-tidy
# over the library's own sources (with the x86_64 build's compile commands, and
# the ARM builds' for the ARM-only code) and the Node.js addon.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/abis.sh

mapfile -t cxx < <(find src include tests tools bench fuzz python/src node/addon node/bench android/shim -name "*.cpp" -o -name "*.h" -o -name "*.c" 2>/dev/null | sort)
clang-format --dry-run --Werror "${cxx[@]}"

[ -f build/x86_64/compile_commands.json ] || cmake --preset x86_64 >/dev/null
mapfile -t lib < <(find src -name '*.cpp' | sort)
# One clang-tidy a file, as many at once as there are cores.
if ! out=$(printf '%s\0' "${lib[@]}" |
  xargs -0 -n 1 -P "$(nproc)" clang-tidy --quiet -p build/x86_64 2>&1); then
  printf '%s\n' "$out" | grep -v "warnings generated"
  exit 1
fi
# The ARM-only sources, with the ARM builds' compile commands where they exist
# (the ABIs that build the ARMv8 AES kernels: their Linux release presets'
# trees).
arm=(src/dispatch/cpu_features.cpp src/crypto/aes128_armv8.cpp src/crypto/aes128_armv8_kernels.cpp)
for abi in $(abis_with_isa src/crypto/aes128_armv8_kernels.cpp); do
  tree=build/$(abi_get "$abi" linux_preset)
  [ -f "$tree/compile_commands.json" ] || continue
  if ! out=$(clang-tidy --quiet -p "$tree" "${arm[@]}" 2>&1); then
    printf '%s\n' "$out" | grep -v "warnings generated"
    exit 1
  fi
done
# The Node.js addon, plain C against the Node-API headers that
# node/package-lock.json pins (fetched into node/node_modules once).
bash node/fetch_headers.sh
if ! out=$(clang-tidy --quiet node/addon/hlqvr_node.c -- -std=c11 -DNAPI_VERSION=8 -Iinclude \
  -Inode/node_modules/node-api-headers/include 2>&1); then
  printf '%s\n' "$out" | grep -v "warnings generated"
  exit 1
fi
echo "lint: clean (clang-format on ${#cxx[@]} files, clang-tidy on ${#lib[@]})"

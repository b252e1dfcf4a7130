#!/usr/bin/env bash
# Instructions per byte of AES-128-CBC on the ARM ABIs, counted under qemu
# (timings there mean nothing): each guest instruction runs as its own
# translation block and is logged once (-singlestep -d nochain,exec), and the
# count of one CBC call over N bytes, less that over 0 bytes, is divided by N.
# Builds the ARM ABIs' presets' hlqvr_cbc_once (the ABIs that build the ARMv8
# AES kernels, src/core_build.txt).
# Usage: bench_insn.sh [N]   (default 16384 bytes)
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-16384}
source scripts/lib/common.sh
prepare

count() {  # ABI PATH DIRECTION BYTES -> guest instructions executed
  local log
  log=$(mktemp)
  HLQVR_EMULATE=1 QEMU_SINGLESTEP=1 QEMU_LOG=nochain,exec QEMU_LOG_FILENAME="$log" \
    scripts/emulation/run_abi.sh "$1" "build/$(abi_get "$1" linux_preset)/bench/hlqvr_cbc_once" "$2" "$3" "$4" >/dev/null
  grep -c '^Trace' "$log"
  rm -f "$log"
}

echo "| ABI | path | encrypt, instructions/byte | decrypt, instructions/byte |"
echo "| --- | --- | ---: | ---: |"
for abi in $(abis_with_isa src/crypto/aes128_armv8_kernels.cpp); do
  build_preset "$(abi_get "$abi" linux_preset)" hlqvr_cbc_once
  for path in portable hardware; do
    row="| $abi | $path"
    for dir in encrypt decrypt; do
      base=$(count "$abi" "$path" "$dir" 0)
      full=$(count "$abi" "$path" "$dir" "$n")
      row+=" | $(awk -v a="$full" -v b="$base" -v n="$n" 'BEGIN { printf "%.2f", (a - b) / n }')"
    done
    echo "$row |"
  done
done

#!/usr/bin/env bash
# Runs a program built for an ABI: natively where this host can execute that
# ABI's code, under qemu-user where it cannot. CMake uses it as the x86 and
# ARM presets' CMAKE_CROSSCOMPILING_EMULATOR, and the scripts that start such
# programs or JVMs go through it too.
#
#   run_abi.sh ABI PROGRAM [ARG...]   run PROGRAM
#   run_abi.sh --mode ABI             print "native" or "emulated"
#
# The host is probed on every call (one exec of the ABI's dynamic loader), so
# a build tree moved to another kind of host keeps working. HLQVR_EMULATE=1
# forces emulation, to exercise that path on a host that runs the code natively.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../lib/abis.sh"

usage() {
  echo "usage: run_abi.sh ABI PROGRAM [ARG...] | run_abi.sh --mode ABI" \
    "(ABI: $(abi_names | xargs | sed 's/ /, /g'))" >&2
  exit 2
}

# The ABI's dynamic loader (run with --version as the probe) and its
# qemu-user, from cmake/abis.tsv. qemu runs the CPU the table names (for the
# ARM ABIs the most capable one qemu knows, with the AES instructions) unless
# HLQVR_QEMU_CPU names another, such as cortex-a15 for an ARMv7 core without
# them.
abi_loader() {
  abi_get "$1" loader 2>/dev/null || usage
}
abi_qemu() {
  local qemu cpu
  qemu=$(abi_get "$1" qemu) || usage
  cpu=$(abi_get "$1" qemu_cpu)
  [ -n "$qemu" ] || return 0
  echo "$qemu -L /${cpu:+ -cpu ${HLQVR_QEMU_CPU:-$cpu}}"
}

abi_mode() {
  local abi=$1 loader qemu
  loader=$(abi_loader "$abi")
  qemu=$(abi_qemu "$abi")
  if [ "${HLQVR_EMULATE:-0}" = 1 ] && [ -n "$qemu" ]; then
    echo emulated
  elif "$loader" --version >/dev/null 2>&1; then
    echo native
  elif [ -n "$qemu" ]; then
    echo emulated
  else
    echo "run_abi.sh: this host cannot run $abi code" >&2
    exit 1
  fi
}

[ $# -ge 2 ] || usage
if [ "$1" = --mode ]; then
  abi_mode "$2"
  exit 0
fi

abi=$1
shift
mode=$(abi_mode "$abi")
if [ "$mode" = native ]; then
  exec "$@"
fi

read -r -a qemu <<<"$(abi_qemu "$abi")"
# A 32-bit AddressSanitizer program lays out its shadow for the address space
# of a 32-bit kernel, and qemu-i386 otherwise places the guest's mappings
# wherever the host kernel puts its own, which differs from host to host and
# can fall where the sanitizer's allocator cannot use it. -R gives the guest a
# reserved 3 GiB of its own, in which qemu places every mapping itself: the
# same layout on every host.
if [ "$(abi_get "$abi" bits)" = 32 ] && grep -q 'NEEDED.*\[libasan\.so' <<<"$(readelf -d "$1" 2>/dev/null)"; then
  qemu+=(-R 0xc0000000)
fi
if ! command -v "${qemu[0]}" >/dev/null; then
  echo "run_abi.sh: this host cannot run $abi code natively and ${qemu[0]} is missing:" \
    "run scripts/setup.sh" >&2
  exit 1
fi
# LeakSanitizer's thread suspension hangs under qemu-user; ASAN_OPTIONS must
# reach the guest through env, since qemu's -E does not apply to it.
# HLQVR_EMULATED tells a test program that it runs emulated (sanitized tests
# then sample their longest sweeps: tests/support/emulation.h).
exec env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" HLQVR_EMULATED=1 \
  "${qemu[@]}" "$@"

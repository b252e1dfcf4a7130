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

here=${BASH_SOURCE[0]%/*}
[ "$here" != "${BASH_SOURCE[0]}" ] || here=.
# shellcheck source=scripts/lib/abis.sh
source "$here/../lib/abis.sh"
loader='' qemu=() mode='' bits=''

usage() {
  echo "usage: run_abi.sh ABI PROGRAM [ARG...] | run_abi.sh --mode ABI" \
    "(ABI: $(abi_names | xargs | sed 's/ /, /g'))" >&2
  exit 2
}

# The ABI's dynamic loader (run with --version as the probe) and its
# qemu-user, from cmake/abis.tsv, into loader and qemu. qemu runs the CPU the
# table names (for the ARM ABIs the most capable one qemu knows, with the AES
# instructions) unless HLQVR_QEMU_CPU names another, such as cortex-a15 for
# an ARMv7 core without them. Everything on the way to the program runs in
# this shell: a test suite runs this script for each of hundreds of programs.
read_abi() {
  local program cpu
  abi_cell loader "$1" loader 2>/dev/null || usage
  abi_cell program "$1" qemu
  abi_cell cpu "$1" qemu_cpu
  qemu=()
  if [ -n "$program" ]; then
    qemu=("$program" -L /)
    [ -z "$cpu" ] || qemu+=(-cpu "${HLQVR_QEMU_CPU:-$cpu}")
  fi
}

# mode: "native" or "emulated", for the ABI read_abi read.
probe_mode() {
  if [ "${HLQVR_EMULATE:-0}" = 1 ] && [ "${#qemu[@]}" -gt 0 ]; then
    mode=emulated
  elif "$loader" --version >/dev/null 2>&1; then
    mode=native
  elif [ "${#qemu[@]}" -gt 0 ]; then
    mode=emulated
  else
    echo "run_abi.sh: this host cannot run $abi code" >&2
    exit 1
  fi
}

[ $# -ge 2 ] || usage
if [ "$1" = --mode ]; then
  abi=$2
  read_abi "$abi"
  probe_mode
  echo "$mode"
  exit 0
fi

abi=$1
shift
read_abi "$abi"
probe_mode
if [ "$mode" = native ]; then
  exec "$@"
fi

# A 32-bit AddressSanitizer program lays out its shadow for the address space
# of a 32-bit kernel, and qemu-i386 otherwise places the guest's mappings
# wherever the host kernel puts its own, which differs from host to host and
# can fall where the sanitizer's allocator cannot use it. -R gives the guest a
# reserved 3 GiB of its own, in which qemu places every mapping itself: the
# same layout on every host.
abi_cell bits "$abi" bits
if [ "$bits" = 32 ] && grep -q 'NEEDED.*\[libasan\.so' <<<"$(readelf -d "$1" 2>/dev/null)"; then
  qemu+=(-R 0xc0000000)
fi
if ! command -v "${qemu[0]}" >/dev/null; then
  echo "run_abi.sh: this host cannot run $abi code natively and ${qemu[0]} is missing:" \
    "run scripts/setup.sh" >&2
  exit 1
fi
# LeakSanitizer's thread suspension hangs under qemu-user; ASAN_OPTIONS must
# reach the guest through the environment, since qemu's -E does not apply to
# it. HLQVR_EMULATED tells a test program that it runs emulated (sanitized
# tests then sample their longest sweeps: tests/support/emulation.h).
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 HLQVR_EMULATED=1
exec "${qemu[@]}" "$@"

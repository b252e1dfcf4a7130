#!/usr/bin/env bash
# Runs a build's tests once more with the ABI's code under qemu-user
# (HLQVR_EMULATE=1), where the host runs that code natively: so that neither
# way of running it goes untested. Where the code runs emulated already, the
# build's own run was that run, and this one is skipped (exit 77).
# Usage: run_emulated_again.sh BUILD_DIR ABI [CTEST ARGS...]
set -euo pipefail
build=$1
abi=$2
shift 2
here=$(cd "$(dirname "$0")/../.." && pwd)
mode=$("$here/scripts/emulation/run_abi.sh" --mode "$abi")
if [ "$mode" != native ]; then
  echo "the $abi code runs $mode here: its tests ran that way already"
  exit 77
fi
HLQVR_EMULATE=1 exec ctest --test-dir "$build" --output-on-failure -E '^emulated_again$' "$@"

#!/usr/bin/env bash
# Builds both libraries and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
for preset in x86_64 x86; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" >/dev/null
done
for abi in x86_64 x86; do
  echo "== $abi"
  "build/$abi/tools/hlqvr_selfcheck"
done

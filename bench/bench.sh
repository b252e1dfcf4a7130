#!/usr/bin/env bash
# Runs every benchmark: the C++ ones (primitives and envelopes, with OpenSSL,
# arc4random_buf and key expansion as yardsticks in the same run) on the
# x86_64 build, then _rand/_free through the 64-bit and the 32-bit JVM against
# a pure-Java peer and a bare JNI echo.
# Usage: bench.sh [extra Google Benchmark flags]
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/common.sh

prepare
build_and_install_dist

echo "== C++ benchmarks, x86_64"
build/x86_64/bench/hlqvr_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.3 "$@"

classes=build/bench-classes
compile_java "$classes" bench/jni/com/component/hlqvrutils/bench/*.java
for abi in $(abis_with jdk_arch); do
  if [ "$(scripts/emulation/run_abi.sh --mode "$abi")" != native ]; then
    echo "== JVM benchmark, $abi: skipped, this host runs $abi code only under an emulator"
    continue
  fi
  echo "== JVM benchmark, $abi"
  scripts/emulation/run_java.sh "$abi" -Djava.library.path="dist/lib/$abi:build/$(abi_get "$abi" linux_preset)/bench" -cp "$classes" \
    com.component.hlqvrutils.bench.JniBench
done

#!/usr/bin/env bash
# Builds libhlqvr.so as an app's build does, with no preset and none of the
# developers' settings: once for the host with no build type at all, and once
# for arm64-v8a through a cross toolchain file (as the NDK's toolchain file
# is used) as Gradle's RelWithDebInfo. Each library must pass
# check_library.sh, 16 KB alignment on the 64-bit ABIs included.
# Usage: run_plain_builds.sh WORK_DIR
set -euo pipefail
work=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$work"
mkdir -p "$work"
build() {  # ABI [CMAKE ARGS...]
  local abi=$1 dir=$work/$1
  shift
  cmake -S "$source_dir" -B "$dir" -G Ninja "$@" >"$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
  cmake --build "$dir" --target hlqvr >>"$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
  "$source_dir/scripts/check_library.sh" "$dir/libhlqvr.so" "$abi"
}
build x86_64
build arm64-v8a -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo

#!/usr/bin/env bash
# Builds libhlqvr.so as an app's build does, with no preset and none of the
# developers' settings: once for the host with no build type at all, once
# for arm64-v8a through a cross toolchain file as Gradle's RelWithDebInfo,
# and once for Android's armeabi-v7a through cmake/android.cmake given what
# Gradle gives the NDK's toolchain file (ANDROID_ABI, ANDROID_PLATFORM).
# Each library must pass check_library.sh, 16 KB alignment on the 64-bit
# ABIs included, and the Android one check_android_library.sh.
# Usage: run_plain_builds.sh WORK_DIR
set -euo pipefail
work=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$work"
mkdir -p "$work"
build() {  # NAME ABI [CMAKE ARGS...]
  local abi=$2 dir=$work/$1
  shift 2
  cmake -S "$source_dir" -B "$dir" -G Ninja "$@" >"$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
  cmake --build "$dir" --target hlqvr >>"$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
  "$source_dir/scripts/check/check_library.sh" "$dir/libhlqvr.so" "$abi"
}
# The three builds are independent: they run side by side.
build x86_64 x86_64 &
x86_64=$!
build arm64-v8a arm64-v8a -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo &
arm64=$!
build android-armeabi-v7a armeabi-v7a -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/android.cmake" \
  -DANDROID_ABI=armeabi-v7a -DANDROID_PLATFORM=android-21 -DCMAKE_BUILD_TYPE=RelWithDebInfo &
android=$!
failed=0
for pid in "$x86_64" "$arm64" "$android"; do
  wait "$pid" || failed=1
done
[ "$failed" = 0 ] || exit 1
"$source_dir/scripts/check/check_android_library.sh" "$work/android-armeabi-v7a/libhlqvr.so" armeabi-v7a 21

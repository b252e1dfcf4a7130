#!/usr/bin/env bash
# Runs the JUnit suite (java/run_junit.sh: DTest in a JVM of the ABI under
# -Xcheck:jni, natively or under qemu-user) against an Android build of
# libhlqvr.so, loaded by glibc's loader through the forwarding libc.so of
# android/shim. The classes are compiled here with the host's JDK, as
# java/CMakeLists.txt compiles them for the glibc builds. On arm64-v8a the JVM
# is Debian's arm64 JDK, with libtp_guard.so preloaded to own the slot of
# Android's stack guard (android/shim/tp_guard.c).
# Usage: run_junit.sh LIBRARY ABI WORK
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: run_junit.sh LIBRARY ABI WORK" >&2; exit 2; }
lib=$(realpath "$1") abi=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=scripts/lib/jdk.sh
source "$root/scripts/lib/jdk.sh"
launcher=/usr/share/java/junit-platform-console-standalone.jar

rm -rf "$work"
mkdir -p "$work/classes" "$work/noclass"
bash "$root/android/shim/build.sh" "$abi" "$work/shim"
jdk=$(jdk_home)
java_src=$root/java/src
"$jdk/bin/javac" --release 17 -Xlint:all -Werror -d "$work/classes" -cp "$launcher" \
  "$java_src/main/com/component/hlqvrutils/lib/D.java" \
  "$java_src/main/com/component/hlqvrutils/lib/Loader.java" \
  "$java_src/test/com/component/hlqvrutils/lib/DTest.java"
"$jdk/bin/javac" --release 17 -Xlint:all -Werror -d "$work/noclass" "$java_src/noclass/LoadWithoutD.java"
"$jdk/bin/jar" --create --file "$work/hlqvr-tests.jar" -C "$work/classes" .

export LD_LIBRARY_PATH=$work/shim
if [ "$abi" = arm64-v8a ]; then
  # Debian's arm64 JDK, which cmake/abis.tsv names for no ABI (the glibc
  # arm64 build's tests use it the same way: tests/packaging/test_jar.sh).
  export HLQVR_JAVA_HOME=${HLQVR_JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-arm64}
  # Preloaded into the JVM, and into the one the suite starts, and only
  # there: under qemu-user through QEMU_SET_ENV, which sets it for the guest
  # and not for qemu itself or the host's programs.
  if [ "$("$root/scripts/emulation/run_abi.sh" --mode "$abi")" = native ]; then
    export LD_PRELOAD=$work/shim/libtp_guard.so
  else
    export QEMU_SET_ENV=LD_PRELOAD=$work/shim/libtp_guard.so
  fi
fi
status=0
bash "$root/java/run_junit.sh" "$abi" "$(dirname "$lib")" "$work/hlqvr-tests.jar" "$work/noclass" ||
  status=$?
echo "run_junit.sh: the Android build of libhlqvr.so ran under glibc's loader and glibc, through" \
  "android/shim's libc.so. Not checked here: Android's own loader (linker namespaces, the" \
  "API-level note, 16 KB pages) and Android's C library."
exit "$status"

#!/usr/bin/env bash
# Runs the JUnit suite in the JVM of one ABI under -Xcheck:jni, against that
# ABI's library, natively or emulated as scripts/emulation/run_java.sh
# decides. The test classes are scanned from a jar, not a folder: the emulated
# 32-bit JVM cannot list folders on every file system.
# Usage: run_junit.sh ABI LIBRARY_DIR TESTS_JAR NOCLASS_DIR
# Fails when a test fails or the JVM reports a JNI misuse.
set -uo pipefail
abi=$1 libdir=$2 jar=$3 noclass=$4
scripts=$(cd "$(dirname "$0")/../scripts" && pwd)
launcher=/usr/share/java/junit-platform-console-standalone.jar

echo "run_junit.sh: $abi JVM, $("$scripts/emulation/run_abi.sh" --mode "$abi")"
out=$("$scripts/emulation/run_java.sh" "$abi" -Xcheck:jni -Djava.library.path="$libdir" \
  -Dhlqvr.noclass.dir="$noclass" -Dhlqvr.java.launcher="$scripts/emulation/run_java.sh" -Dhlqvr.abi="$abi" \
  -Dhlqvr.fixtures.dir="$scripts/../tests/fixtures" \
  -jar "$launcher" --class-path "$jar" --scan-classpath "$jar" \
  --disable-banner --details=summary --fail-if-no-tests 2>&1)
status=$?
printf '%s\n' "$out"
if grep -q -e "WARNING in native method" -e "FATAL ERROR in native method" <<<"$out"; then
  echo "run_junit.sh: the JVM reported a JNI misuse" >&2
  exit 1
fi
exit "$status"

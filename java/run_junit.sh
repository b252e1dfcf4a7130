#!/usr/bin/env bash
# Runs the JUnit suite in one JVM under -Xcheck:jni, against one ABI's library.
# Usage: run_junit.sh JAVA LIBRARY_DIR CLASSES_DIR NOCLASS_DIR
# Fails when a test fails or the JVM reports a JNI misuse.
set -uo pipefail
java=$1 libdir=$2 classes=$3 noclass=$4
launcher=/usr/share/java/junit-platform-console-standalone.jar

out=$("$java" -Xcheck:jni -Djava.library.path="$libdir" -Dhlqvr.noclass.dir="$noclass" \
  -jar "$launcher" --class-path "$classes" --select-package com.component.hlqvrutils.lib \
  --disable-banner --details=summary --fail-if-no-tests 2>&1)
status=$?
printf '%s\n' "$out"
if grep -q -e "WARNING in native method" -e "FATAL ERROR in native method" <<<"$out"; then
  echo "run_junit.sh: the JVM reported a JNI misuse" >&2
  exit 1
fi
exit "$status"

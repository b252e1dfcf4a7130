#!/usr/bin/env bash
# The one place that names the JDKs: the home of the JDK 17 that runs each
# ABI's JVM (Debian's amd64 and i386 packages, which setup.sh installs), or
# for the host's JAVA_HOME when it is set, and Debian's default JDK where no
# JDK 17 is installed. Sourced by the scripts for
# jdk_home; run, it prints the home of the ABI given (CMake asks it so).
# Usage: jdk.sh [x86_64|x86]

jdk_home() {
  case "${1:-x86_64}" in
    x86_64)
      if [ -n "${JAVA_HOME:-}" ]; then
        echo "$JAVA_HOME"
      elif [ -d /usr/lib/jvm/java-17-openjdk-amd64 ] || [ ! -d /usr/lib/jvm/default-java ]; then
        echo /usr/lib/jvm/java-17-openjdk-amd64
      else
        echo /usr/lib/jvm/default-java
      fi
      ;;
    x86) echo /usr/lib/jvm/java-17-openjdk-i386 ;;
    *)
      echo "jdk.sh: no JDK for ABI '$1' (x86_64, x86)" >&2
      return 2
      ;;
  esac
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  jdk_home "$@"
fi

#!/usr/bin/env bash
# The one place that names the JDKs: the home of the JDK 17 that runs each
# ABI's JVM (Debian's package of the ABI's jdk_arch in cmake/abis.tsv, which
# setup.sh installs), or for the host's ABI its JAVA_HOME when it is set, and
# Debian's default JDK where no JDK 17 is installed. Sourced by the scripts
# for jdk_home; run, it prints the home of the ABI given, or of the host's
# (CMake asks it so).
# Usage: jdk.sh [ABI]

source "$(dirname "${BASH_SOURCE[0]}")/abis.sh"

jdk_home() {
  local abi=${1:-} host arch
  host=$(abi_host) || host=""
  abi=${abi:-$host}
  arch=$(abi_get "$abi" jdk_arch 2>/dev/null) || arch=""
  if [ -z "$arch" ]; then
    echo "jdk.sh: no JDK for ABI '$abi' ($(abis_with jdk_arch | xargs))" >&2
    return 2
  fi
  if [ "$abi" != "$host" ]; then
    echo "/usr/lib/jvm/java-17-openjdk-$arch"
  elif [ -n "${JAVA_HOME:-}" ]; then
    echo "$JAVA_HOME"
  elif [ -d "/usr/lib/jvm/java-17-openjdk-$arch" ] || [ ! -d /usr/lib/jvm/default-java ]; then
    echo "/usr/lib/jvm/java-17-openjdk-$arch"
  else
    echo /usr/lib/jvm/default-java
  fi
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  jdk_home "$@"
fi

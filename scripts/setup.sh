#!/usr/bin/env bash
# Installs everything that building, testing, benchmarking and the demo need on a
# fresh Debian 12 machine. Idempotent: installs only what is missing, and runs
# `apt-get update` at most once.
set -euo pipefail

native=(
  cmake ninja-build g++ g++-multilib clang lld libclang-rt-14-dev
  clang-format clang-tidy
  libgtest-dev libbenchmark-dev libssl-dev
  binutils file
  openjdk-17-jdk-headless junit5
)
# 32-bit x86 pieces from Debian's multiarch archive: test libraries for the
# -m32 build and a 32-bit JVM to load the x86 library in.
foreign=(
  libgtest-dev:i386 libssl-dev:i386 openjdk-17-jre-headless:i386
)

if [ "$(id -u)" -ne 0 ]; then
  echo "setup.sh: needs root (apt-get)" >&2
  exit 1
fi

missing=()
for p in "${native[@]}" "${foreign[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "setup.sh: installed ${missing[*]}"

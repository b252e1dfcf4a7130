#!/usr/bin/env bash
# Installs everything that building, testing, benchmarking and the demo need on a
# fresh Debian 12 machine. Idempotent: checks first and installs only what is
# missing, running `apt-get update` at most once; needs root only then, so a
# user with everything installed runs the rest without it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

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

missing_of() {
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      echo "$p"
    fi
  done
}

updated=0
install() {
  [ $# -gt 0 ] || return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup.sh: missing $*; installing them needs root: sudo bash scripts/setup.sh" >&2
    exit 1
  fi
  if [[ " $* " == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  if [ "$updated" -eq 0 ]; then
    apt-get update -qq
    updated=1
  fi
  apt-get install -y -qq --no-install-recommends "$@" >/dev/null
  echo "setup.sh: installed $*"
}

mapfile -t missing < <(missing_of "${native[@]}" "${foreign[@]}")
install "${missing[@]}"

# Where this host cannot execute i386 code (the probe needs the i386 loader,
# installed above), the x86 tests and the demo run it under qemu-user.
if [ "$("$here/run_abi.sh" --mode x86)" = emulated ]; then
  mapfile -t missing < <(missing_of qemu-user)
  install "${missing[@]}"
fi

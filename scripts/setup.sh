#!/usr/bin/env bash
# Installs everything that building, testing, benchmarking and the demo need on a
# fresh Debian 12 machine. Idempotent: checks first and installs only what is
# missing, running `apt-get update` at most once; needs root only then, so a
# user with everything installed runs the rest without it.
set -euo pipefail
source "$(dirname "$0")/lib/abis.sh"

native=(
  cmake ninja-build g++ g++-multilib clang lld libclang-rt-14-dev
  clang-format clang-tidy
  libgtest-dev libbenchmark-dev libssl-dev
  binutils file pkgconf time
  openjdk-17-jdk-headless junit5
  qemu-user ccache
)
# Other ABIs from Debian's multiarch archive, each ABI's packages of its
# architecture (cmake/abis.tsv): test libraries for the -m32 build and a
# 32-bit JVM to load the x86 library in; for the ARM ABIs, which clang
# cross-builds, the C and C++ libraries and test libraries to link against
# (qemu-user, above, runs their tests). (Not Debian's GNU cross g++: its
# packages remove g++-multilib, which the x86 build needs.)
foreign=()
foreign_arches=()
for abi in $(abis_with packages); do
  arch=$(abi_get "$abi" deb_arch)
  foreign_arches+=("$arch")
  for p in $(abi_get "$abi" packages); do
    foreign+=("$p:$arch")
  done
done
# The NDK builds with clang and libc++: a host build of the library with them.
native+=(libc++-14-dev libc++abi-14-dev)
# The Android builds: jni.h as Android has it (cmake/android.cmake); the
# Android archive: zip.
native+=(android-libnativehelper-dev zip unzip)
# The tool's man page (help2man), and the release's Debian packages: CPack's
# dpkg-shlibdeps (dpkg-dev), lintian, and man to render the page.
native+=(help2man dpkg-dev lintian man-db)
# The server jar's tests load its arm64 library in Debian's arm64 JVM (under
# qemu-aarch64 on an x86_64 host).
foreign+=(openjdk-17-jre-headless:arm64)
# The Python package and its Dask pipeline, with Debian's python3.
native+=(python3-dev python3-venv python3-pip python3-setuptools python3-wheel python3-pytest
  python3-distributed)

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
  local arch
  for arch in "${foreign_arches[@]}"; do
    if [[ " $* " == *:$arch* ]] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      dpkg --add-architecture "$arch"
    fi
  done
  export DEBIAN_FRONTEND=noninteractive
  if [ "$updated" -eq 0 ]; then
    apt-get update -qq
    updated=1
  fi
  apt-get install -y -qq --no-install-recommends "$@" >/dev/null
  echo "setup.sh: installed $*"
}

# The Node.js package: node (18 or later) and npm, Debian's where either
# command is missing (a node installed otherwise, with its own npm, serves).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  native+=(nodejs npm)
fi

mapfile -t missing < <(missing_of "${native[@]}" "${foreign[@]}")
install "${missing[@]}"


# The Android armeabi-v7a library runs here (tests/android) in Debian's
# soft-float armel userland, since glibc's armhf loader refuses the
# soft-float calling convention of Android's ARMv7 code: armel's C and C++
# libraries, unpacked into a folder of their own (HLQVR_ARMEL_SYSROOT,
# default /opt/debian-armel), where qemu-arm takes it as the guest's root.
# Unpacked, not installed: Debian's security archive has no armel builds, so
# armel's libc6 can lag the host's, and multiarch installs only equal
# versions of the two.
armel_root=${HLQVR_ARMEL_SYSROOT:-/opt/debian-armel}
armel_packages=(libc6 libc6-dev linux-libc-dev libcrypt1 libcrypt-dev libgcc-s1 libgcc-12-dev
  libstdc++6 libstdc++-12-dev)
if [ ! -e "$armel_root/.unpacked" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup.sh: $armel_root is missing; making it needs root: sudo bash scripts/setup.sh" >&2
    exit 1
  fi
  if ! dpkg --print-foreign-architectures | grep -qx armel; then
    dpkg --add-architecture armel
    updated=0
  fi
  if [ "$updated" -eq 0 ]; then
    apt-get update -qq
    updated=1
  fi
  debs=$(mktemp -d)
  chown _apt "$debs" 2>/dev/null || true   # apt downloads as its own user where it can
  (cd "$debs" && apt-get download -qq "${armel_packages[@]/%/:armel}")
  rm -rf "$armel_root.new"
  for deb in "$debs"/*.deb; do
    dpkg-deb -x "$deb" "$armel_root.new"
  done
  rm -rf "$debs" "$armel_root"
  touch "$armel_root.new/.unpacked"
  mv "$armel_root.new" "$armel_root"
  echo "setup.sh: unpacked Debian's armel ${armel_packages[*]} into $armel_root"
fi

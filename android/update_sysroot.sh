#!/usr/bin/env bash
# Makes android/sysroot again from a checkout of Android's C library sources
# (the public platform bionic repository: a work tree, or a bare git folder),
# keeping only what the library's Android builds read:
#   usr/include/                 the headers the library's sources include,
#                                directly or not, on any of the ABIs: from
#                                libc/include, libc/kernel/uapi and
#                                libc/kernel/android/uapi, laid out as an
#                                NDK sysroot lays them out (the kernel's asm
#                                headers under usr/include/<triple>/asm)
#   maps/                        libc, libdl and libm's symbol maps, from which
#                                android/make_stubs.py makes the stubs
#   crt/                         the sources of crtbegin_so.o and crtend_so.o
#                                (libc/arch-common/bionic) and the private
#                                headers they include (libc/private)
#   SOURCES.md                   the repository, the commit, and each file's
#                                upstream path and license
# The subset is found by building the library for every Android ABI against
# the whole of the headers and keeping the ones the compiler read.
# Usage: android/update_sysroot.sh BIONIC   (a checkout, or a bare git folder)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
source "$root/scripts/lib/abis.sh"
[ $# -eq 1 ] || { echo "usage: update_sysroot.sh BIONIC" >&2; exit 2; }
bionic=$(realpath -- "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

paths=(libc/include libc/kernel/uapi libc/kernel/android/uapi libc/libc.map.txt
  libdl/libdl.map.txt libm/libm.map.txt libc/arch-common/bionic libc/private)
mkdir "$work/src"
if [ -d "$bionic/objects" ] && [ -f "$bionic/HEAD" ]; then
  commit=$(git --git-dir="$bionic" rev-parse HEAD)
  # File by file: a partial clone may lack blobs outside these paths, which
  # git archive would stop at.
  git --git-dir="$bionic" ls-tree -r HEAD -- "${paths[@]}" |
    while IFS=$'\t' read -r meta path; do
      mkdir -p "$work/src/$(dirname "$path")"
      git --git-dir="$bionic" cat-file blob "${meta##* }" >"$work/src/$path"
    done
else
  commit=$(git -C "$bionic" rev-parse HEAD)
  (cd "$bionic" && cp -r --parents "${paths[@]}" "$work/src/")
fi

# The whole sysroot, and where each of its files came from.
full=$work/full
declare -A origin=()
# place FROM TO: copies a tree of the checkout into the sysroot.
place() {
  local from=$1 to=$2 f
  while IFS= read -r f; do
    mkdir -p "$(dirname "$full/$to/$f")"
    cp "$work/src/$from/$f" "$full/$to/$f"
    origin[$to/$f]=$from/$f
  done < <(cd "$work/src/$from" && find . -type f | sed 's|^\./||')
}
place libc/include usr/include
for d in "$work"/src/libc/kernel/uapi/*/; do
  case "$(basename "$d")" in asm-arm | asm-arm64 | asm-riscv | asm-x86) ;; *) place "libc/kernel/uapi/$(basename "$d")" "usr/include/$(basename "$d")" ;; esac
done
place libc/kernel/android/uapi usr/include
for abi in $(abis_with android_target); do
  triple=$(abi_get "$abi" android_target)
  # The NDK's folder for armv7a-linux-androideabi is arm-linux-androideabi.
  case "$(abi_get "$abi" android_arch)" in
    arm) triple=arm-linux-androideabi asm=asm-arm ;;
    arm64) asm=asm-arm64 ;;
    x86 | x86_64) asm=asm-x86 ;;
  esac
  place "libc/kernel/uapi/$asm/asm" "usr/include/$triple/asm"
done
for map in libc/libc.map.txt libdl/libdl.map.txt libm/libm.map.txt; do
  mkdir -p "$full/maps"
  cp "$work/src/$map" "$full/maps/"
  origin[maps/$(basename "$map")]=$map
done
place libc/arch-common/bionic crt/bionic
place libc/private crt/private

# What the library's builds and the start-up objects read.
: >"$work/used"
for abi in $(abis_with android_target); do
  tree=$work/build-$abi
  cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/android.cmake" -DANDROID_ABI="$abi" \
    -DHLQVR_ANDROID_SYSROOT="$full" >/dev/null
  cmake --build "$tree" --target hlqvr >"$work/build.log" || { cat "$work/build.log" >&2; exit 1; }
  ninja -C "$tree" -t deps | sed -n "s|^ *$full/||p" >>"$work/used"
  target=$(abi_get "$abi" android_target)21
  read -r -a flags <<<"$(abi_get "$abi" android_flags)"
  for f in crtbegin_so.c crtbrand.S crtend_so.S; do
    clang --target="$target" ${flags[@]+"${flags[@]}"} --sysroot="$full" -I "$full/crt" \
      -I "$full/crt/bionic" -D__ASSEMBLY__ -DPLATFORM_SDK_VERSION=21 -M "$full/crt/bionic/$f" |
      tr ' \\' '\n\n' | sed -n "s|^$full/||p" >>"$work/used"
    echo "crt/bionic/$f" >>"$work/used"
  done
done
sed -i 's|/\./|/|g' "$work/used"
ls "$full/maps" | sed 's|^|maps/|' >>"$work/used"

# The license each file carries.
license_of() {
  local f=$1 upstream=$2
  case "$upstream" in
    libc/kernel/*) echo "GPL-2.0 WITH Linux-syscall-note"; return ;;
  esac
  if grep -q "Apache License" "$f"; then echo "Apache-2.0"
  elif grep -q "Permission to use, copy, modify, and/\?or distribute" "$f"; then echo "ISC"
  elif grep -q "is freely granted, provided that this notice" "$f"; then
    echo "permissive: use, copy, modify and distribute, keeping the notice"
  elif grep -q "advertising materials" "$f"; then echo "BSD-4-Clause"
  elif grep -q "Neither the name\|may not be used to endorse" "$f"; then echo "BSD-3-Clause"
  elif grep -q "Redistribution and use" "$f"; then echo "BSD-2-Clause"
  else echo "none in the file (the library's: BSD, libc/MODULE_LICENSE_BSD)"
  fi
}

out=$here/sysroot
rm -rf "$out"
mkdir -p "$out"
{
  echo "# The Android C library subset"
  echo
  echo "Copied by android/update_sysroot.sh from the public platform bionic repository"
  echo "at commit $commit: only the files that the library's Android builds read."
  echo "Each file is as upstream has it."
  echo
  echo "| file | upstream | license |"
  echo "| --- | --- | --- |"
  LC_ALL=C sort -u "$work/used" | while IFS= read -r f; do
    [ -n "$f" ] || continue
    mkdir -p "$(dirname "$out/$f")"
    cp "$full/$f" "$out/$f"
    echo "| $f | ${origin[$f]} | $(license_of "$full/$f" "${origin[$f]}") |"
  done
} >"$work/SOURCES.md"
mv "$work/SOURCES.md" "$out/SOURCES.md"
echo "update_sysroot.sh: $(find "$out" -type f | wc -l) files, $(du -sh "$out" | cut -f1), from $commit"

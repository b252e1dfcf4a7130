# shellcheck shell=bash disable=SC2034  # shim_* are the caller's
# Sourced: the glibc toolchain of an ABI, for the forwarding C library and the
# programs that load Android libraries through it.
#   shim_toolchain ABI   sets shim_cc and shim_cxx (arrays: compiler and
#                        flags), shim_run (the command that runs a program
#                        of the ABI) and shim_libpath (folders to put on
#                        LD_LIBRARY_PATH after the shim's, or nothing)
# The compilers are the ABI's Linux build's, from cmake/abis.tsv, except for
# armeabi-v7a: its Linux build is hard-float (armhf), whose loader refuses the
# soft-float calling convention that Android's ARMv7 libraries use, so these
# are built for Debian's soft-float armel userland instead, which setup.sh
# unpacks into HLQVR_ARMEL_SYSROOT (default /opt/debian-armel), and run under
# qemu-arm with that folder as the guest's root. (Its loader finds the
# folder's libraries only on LD_LIBRARY_PATH: qemu does not redirect the
# statx calls with which the loader checks its default folders, which this
# host does not have, into the guest's root.)
_shim_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=scripts/lib/abis.sh
source "$_shim_root/scripts/lib/abis.sh"

armel_sysroot() {
  echo "${HLQVR_ARMEL_SYSROOT:-/opt/debian-armel}"
}

shim_toolchain() {
  local abi=$1 cc cxx flags target linker root
  if [ "$abi" = armeabi-v7a ]; then
    root=$(armel_sysroot)
    if [ ! -e "$root/lib/ld-linux.so.3" ]; then
      echo "toolchain.sh: no armel userland at $root: run scripts/setup.sh" >&2
      return 1
    fi
    flags=(--target=arm-linux-gnueabi "--sysroot=$root" -march=armv7-a -mfloat-abi=soft
      -fuse-ld=lld)
    shim_cc=(clang "${flags[@]}")
    shim_cxx=(clang++ "${flags[@]}")
    shim_run=(qemu-arm -L "$root" -cpu max)
    shim_libpath=$root/lib/arm-linux-gnueabi:$root/usr/lib/arm-linux-gnueabi
    return 0
  fi
  cc=$(abi_get "$abi" cc) || return 1
  cxx=$(abi_get "$abi" cxx)
  read -r -a flags <<<"$(abi_get "$abi" flags)"
  target=$(abi_get "$abi" target)
  linker=$(abi_get "$abi" linker)
  flags+=(${target:+--target=$target} ${linker:+-fuse-ld=$linker})
  shim_cc=("${cc:-cc}" ${flags[@]+"${flags[@]}"})
  shim_cxx=("${cxx:-c++}" ${flags[@]+"${flags[@]}"})
  shim_run=("$_shim_root/scripts/emulation/run_abi.sh" "$abi")
  shim_libpath=
}

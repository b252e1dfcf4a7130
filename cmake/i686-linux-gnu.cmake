# x86: 32-bit x86 (i686) on an x86_64 Debian host with g++-multilib and the i386
# multiarch libraries. The flags are the Android x86 ABI's baseline: i686 with
# SSSE3 and SSE floating point; AES-NI is used only after a run-time check.
# Tests run natively where the host runs i386 code, under qemu-i386 where not.
set(HLQVR_TOOLCHAIN_ABI x86)
include("${CMAKE_CURRENT_LIST_DIR}/cross-toolchain.cmake")

# armeabi-v7a: ARMv7-A with NEON, Thumb-2, cross-built on an x86_64 Debian host
# with clang and lld against Debian's armhf multiarch libraries. Debian's armhf
# uses the hard-float calling convention where Android's armeabi-v7a uses
# softfp; the library passes no floating-point values, so the same code serves
# both. Tests run under qemu-arm.
set(HLQVR_TOOLCHAIN_ABI armeabi-v7a)
include("${CMAKE_CURRENT_LIST_DIR}/cross-toolchain.cmake")

# arm64-v8a: AArch64 Linux, cross-built on an x86_64 Debian host with clang and
# lld against Debian's arm64 multiarch libraries (libc6-dev, libstdc++-12-dev,
# libgtest-dev, libssl-dev :arm64). Tests run under qemu-aarch64.
set(HLQVR_TOOLCHAIN_ABI arm64-v8a)
include("${CMAKE_CURRENT_LIST_DIR}/cross-toolchain.cmake")

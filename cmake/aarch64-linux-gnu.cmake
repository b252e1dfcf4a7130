# arm64-v8a: AArch64 Linux, cross-built on an x86_64 Debian host with clang and
# lld against Debian's arm64 multiarch libraries (libc6-dev, libstdc++-12-dev,
# libgtest-dev, libssl-dev :arm64). Tests run under qemu-aarch64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
add_link_options(-fuse-ld=lld)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
get_filename_component(_hlqvr_run_abi "${CMAKE_CURRENT_LIST_DIR}/../scripts/run_abi.sh" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_hlqvr_run_abi};arm64-v8a")

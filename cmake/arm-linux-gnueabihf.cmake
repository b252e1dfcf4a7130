# armeabi-v7a: ARMv7-A with NEON, Thumb-2, cross-built on an x86_64 Debian host
# with clang and lld against Debian's armhf multiarch libraries. Debian's armhf
# uses the hard-float calling convention where Android's armeabi-v7a uses
# softfp; the library passes no floating-point values, so the same code serves
# both. Tests run under qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7-a)
set(CMAKE_C_COMPILER clang -march=armv7-a -mfpu=neon -mthumb)
set(CMAKE_CXX_COMPILER clang++ -march=armv7-a -mfpu=neon -mthumb)
set(CMAKE_C_COMPILER_TARGET arm-linux-gnueabihf)
set(CMAKE_CXX_COMPILER_TARGET arm-linux-gnueabihf)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
add_link_options(-fuse-ld=lld)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
get_filename_component(_hlqvr_run_abi "${CMAKE_CURRENT_LIST_DIR}/../scripts/run_abi.sh" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_hlqvr_run_abi};armeabi-v7a")

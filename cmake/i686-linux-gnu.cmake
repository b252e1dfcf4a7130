# 32-bit x86 (i686) on an x86_64 Debian host with g++-multilib and the i386
# multiarch libraries. The flags are the Android x86 ABI's baseline: i686 with
# SSSE3 and SSE floating point; AES-NI is used only after a run-time check.
# They go with the compiler itself, so that the presets' CMAKE_<LANG>_FLAGS
# cannot drop them, and so apply to every compile and link step.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc -m32 -march=i686 -mssse3 -mfpmath=sse)
set(CMAKE_CXX_COMPILER g++ -m32 -march=i686 -mssse3 -mfpmath=sse)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# pkg-config (which FindOpenSSL asks first) must see the i386 libraries.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
# Test discovery and ctest run the i386 programs through this: natively where
# the host runs i386 code, under qemu-i386 where it does not.
get_filename_component(_hlqvr_run_abi "${CMAKE_CURRENT_LIST_DIR}/../scripts/run_abi.sh" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_hlqvr_run_abi};x86")

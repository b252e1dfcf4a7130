# 32-bit x86 (i686) on an x86_64 Debian host with g++-multilib and the i386
# multiarch libraries. The flags are the Android x86 ABI's baseline: i686 with
# SSSE3 and SSE floating point; AES-NI is used only after a run-time check.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(HLQVR_I686_FLAGS "-m32 -march=i686 -mssse3 -mfpmath=sse")
set(CMAKE_C_FLAGS_INIT "${HLQVR_I686_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${HLQVR_I686_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

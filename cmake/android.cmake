# An Android build without an NDK: Debian's clang and lld against the
# vendored sysroot of Android's C library (android/sysroot), for the ABI in
# ANDROID_ABI and the API level in ANDROID_PLATFORM (android-21 unless set),
# as the NDK's toolchain file takes them. It sets what the NDK's sets that
# the project reads (ANDROID, ANDROID_ABI, ANDROID_PLATFORM_LEVEL), so the
# project takes the same path with either.
#
# At configure time android/make_stubs.py makes, in the build tree, the stub
# libc.so, libdl.so and libm.so of the ABI at the API level, the C library's
# crtbegin_so.o and crtend_so.o, and an empty libgcc.a; jni.h is Android's
# own, from Debian's android-libnativehelper-dev (scripts/setup.sh). libc++'s
# headers are Debian's, for compiling only: nothing of the C++ library is
# linked or exported.
include("${CMAKE_CURRENT_LIST_DIR}/abis.cmake")
if(NOT ANDROID_ABI)
  message(FATAL_ERROR "cmake/android.cmake: set ANDROID_ABI to one of the ABIs of ${HLQVR_ABI_TABLE}")
endif()
hlqvr_abi_read("${ANDROID_ABI}" _hlqvr_android)
if(NOT _hlqvr_android_FOUND OR NOT _hlqvr_android_ANDROID_TARGET)
  message(FATAL_ERROR "cmake/android.cmake: no Android ABI ${ANDROID_ABI} in ${HLQVR_ABI_TABLE}")
endif()
if(NOT ANDROID_PLATFORM)
  set(ANDROID_PLATFORM android-21)
endif()
if(NOT ANDROID_PLATFORM MATCHES "^(android-)?([0-9]+)$")
  message(FATAL_ERROR "cmake/android.cmake: ANDROID_PLATFORM is android-N, not ${ANDROID_PLATFORM}")
endif()
set(ANDROID_PLATFORM_LEVEL "${CMAKE_MATCH_2}")
set(ANDROID TRUE)

get_filename_component(_hlqvr_android_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
# Another sysroot of the same layout may stand in (android/update_sysroot.sh
# builds against the whole of the C library's headers to find the subset).
if(NOT HLQVR_ANDROID_SYSROOT)
  set(HLQVR_ANDROID_SYSROOT "${_hlqvr_android_root}/android/sysroot")
endif()
set(_hlqvr_android_triple "${_hlqvr_android_ANDROID_TARGET}${ANDROID_PLATFORM_LEVEL}")
separate_arguments(_hlqvr_android_flags UNIX_COMMAND "${_hlqvr_android_ANDROID_FLAGS}")

# The generated libraries and objects, made once per build tree (try_compile
# projects reuse the top-level tree's).
if(NOT HLQVR_ANDROID_LIBS)
  set(HLQVR_ANDROID_LIBS "${CMAKE_BINARY_DIR}/android-libs")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HLQVR_ANDROID_LIBS HLQVR_ANDROID_SYSROOT ANDROID_ABI
  ANDROID_PLATFORM)
set(_hlqvr_android_stamp "${HLQVR_ANDROID_LIBS}/${_hlqvr_android_triple}.stamp")
set(_hlqvr_android_jni /usr/include/android/nativehelper/jni.h)
if(NOT EXISTS "${_hlqvr_android_stamp}"
   OR "${_hlqvr_android_root}/android/make_stubs.py" IS_NEWER_THAN "${_hlqvr_android_stamp}")
  if(NOT EXISTS "${_hlqvr_android_jni}")
    message(FATAL_ERROR "${_hlqvr_android_jni} is missing: run scripts/setup.sh")
  endif()
  find_program(_hlqvr_python3 python3 REQUIRED)
  execute_process(
    COMMAND "${_hlqvr_python3}" "${_hlqvr_android_root}/android/make_stubs.py"
      --sysroot "${HLQVR_ANDROID_SYSROOT}" --arch "${_hlqvr_android_ANDROID_ARCH}"
      --api "${ANDROID_PLATFORM_LEVEL}" --target "${_hlqvr_android_triple}"
      --cflags "${_hlqvr_android_ANDROID_FLAGS}" --out "${HLQVR_ANDROID_LIBS}"
    RESULT_VARIABLE _hlqvr_android_result)
  if(NOT _hlqvr_android_result EQUAL 0)
    message(FATAL_ERROR "android/make_stubs.py failed for ${_hlqvr_android_triple}")
  endif()
  file(COPY "${_hlqvr_android_jni}" DESTINATION "${HLQVR_ANDROID_LIBS}/include")
  file(TOUCH "${_hlqvr_android_stamp}")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_VERSION "${ANDROID_PLATFORM_LEVEL}")
set(CMAKE_SYSTEM_PROCESSOR "${_hlqvr_android_PROCESSOR}")
set(CMAKE_SYSROOT "${HLQVR_ANDROID_SYSROOT}")
set(CMAKE_C_COMPILER clang ${_hlqvr_android_flags})
set(CMAKE_CXX_COMPILER clang++ ${_hlqvr_android_flags})
set(CMAKE_C_COMPILER_TARGET "${_hlqvr_android_triple}")
set(CMAKE_CXX_COMPILER_TARGET "${_hlqvr_android_triple}")
set(CMAKE_ASM_COMPILER_TARGET "${_hlqvr_android_triple}")
# jni.h, and libc++'s headers (clang finds none of its own for an Android
# target outside an NDK).
set(CMAKE_C_FLAGS_INIT "-isystem ${HLQVR_ANDROID_LIBS}/include")
set(CMAKE_CXX_FLAGS_INIT
  "-isystem /usr/lib/llvm-14/include/c++/v1 -isystem ${HLQVR_ANDROID_LIBS}/include")
# The stubs and start-up objects come first (-B for crt*.o, -L for the
# libraries); the compiler's runtime is the empty libgcc.a, so a helper the
# code comes to need fails the link.
set(_hlqvr_android_link "-fuse-ld=lld -rtlib=libgcc -B${HLQVR_ANDROID_LIBS} -L${HLQVR_ANDROID_LIBS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_hlqvr_android_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_hlqvr_android_link}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_hlqvr_android_link}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

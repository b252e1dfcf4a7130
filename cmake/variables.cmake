# The project's options, and the ABI it builds for.

# Tests, benchmarks, fuzzers and the host JVM tests. Off for an app that adds the
# library with add_subdirectory or builds it through the NDK; the presets turn it on.
option(HLQVR_DEVELOPER_MODE "Build the tests, benchmarks and tools" OFF)
# The developers' warnings, as errors, for everything the project builds (not
# for other people's builds, whose compilers may warn about other things).
set(HLQVR_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wconversion -Wsign-conversion -Wshadow
  -Wcast-qual -Wold-style-cast -Wnon-virtual-dtor -Wformat=2 -Werror=format-security -Wundef)
if(HLQVR_DEVELOPER_MODE)
  add_compile_options(${HLQVR_WARNINGS})
endif()
# Debian's GoogleTest and Google Benchmark link libstdc++: a build against
# another C++ library (clang with libc++) runs the other checks only.
option(HLQVR_GTEST "Build the GoogleTest unit tests and the benchmarks" ON)
# clang's sanitizer runtimes are linked into programs, not shared objects: a
# sanitized libhlqvr.so built by clang leaves their symbols to the program.
option(HLQVR_NO_UNDEFINED "Link libhlqvr.so with --no-undefined" ON)
set(HLQVR_DIST_DIR "${PROJECT_SOURCE_DIR}/dist" CACHE PATH
  "Where the test runs install the library, as lib/<abi>/libhlqvr.so")

# The hlqvr tool: built when this is the top-level project (a server's own
# build) or when asked, not for an app that adds the library with
# add_subdirectory; the developers' builds test it, so they build it.
option(HLQVR_BUILD_TOOLS "Build the hlqvr command-line tool" ${PROJECT_IS_TOP_LEVEL})

# The ABI (the per-ABI folder an app's jniLibs uses), and its row of
# cmake/abis.tsv as HLQVR_ABI_<COLUMN>.
include("${CMAKE_CURRENT_LIST_DIR}/abis.cmake")
hlqvr_abi_detect(abi)
set(HLQVR_ABI "${abi}" CACHE INTERNAL "The ABI this build is for")
hlqvr_abi_read("${HLQVR_ABI}" HLQVR_ABI)

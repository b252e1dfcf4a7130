# What the platform offers the library: its random source, and jni.h.

# The random source: arc4random_buf where the C library has it (Android's),
# except on glibc, where getrandom (glibc 2.25) serves, so that the library
# runs on servers whose glibc predates arc4random_buf (2.36). Either can be
# forced, to test it.
set(HLQVR_RANDOM_SOURCE "auto" CACHE STRING
  "The random source: auto, arc4random (arc4random_buf) or getrandom")
set_property(CACHE HLQVR_RANDOM_SOURCE PROPERTY STRINGS auto arc4random getrandom)
include(CheckCXXSymbolExists)
check_cxx_symbol_exists(arc4random_buf "cstdlib" HLQVR_HAVE_ARC4RANDOM_BUF)
check_cxx_symbol_exists(__GLIBC__ "cstdlib" HLQVR_GLIBC)
if(HLQVR_RANDOM_SOURCE STREQUAL "getrandom"
   OR (HLQVR_RANDOM_SOURCE STREQUAL "auto" AND (HLQVR_GLIBC OR NOT HLQVR_HAVE_ARC4RANDOM_BUF)))
  set(HLQVR_RANDOM_GETRANDOM ON)
elseif(HLQVR_RANDOM_SOURCE MATCHES "^(auto|arc4random)$")
  set(HLQVR_RANDOM_GETRANDOM OFF)
  if(NOT HLQVR_HAVE_ARC4RANDOM_BUF)
    message(FATAL_ERROR "HLQVR_RANDOM_SOURCE=arc4random, but the C library has no arc4random_buf")
  endif()
else()
  message(FATAL_ERROR "HLQVR_RANDOM_SOURCE: auto, arc4random or getrandom, not ${HLQVR_RANDOM_SOURCE}")
endif()
if(HLQVR_RANDOM_GETRANDOM)
  message(STATUS "Random source: getrandom")
else()
  message(STATUS "Random source: arc4random_buf")
endif()

# The Java binding needs jni.h: the NDK's sysroot has it; on a host, a JDK's
# headers serve. The host's JDK is found once, here (scripts/lib/jdk.sh names
# it, JAVA_HOME or Debian's JDK 17), and serves jni.h, the Java build and the
# scripts the tests start. A host build without a JDK still gives the tool and
# the C library.
set(HLQVR_HAVE_JNI ON)
if(NOT ANDROID)
  if(NOT HLQVR_JDK_HOME)
    execute_process(COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/lib/jdk.sh"
      OUTPUT_VARIABLE jdk_home OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  set(HLQVR_JDK_HOME "${jdk_home}" CACHE PATH "The host's JDK: jni.h, javac and jar")
  find_path(HLQVR_JNI_INCLUDE_DIR jni.h
    HINTS "${HLQVR_JDK_HOME}/include"
    NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
  find_path(HLQVR_JNI_MD_INCLUDE_DIR jni_md.h
    HINTS "${HLQVR_JNI_INCLUDE_DIR}/linux"
    NO_CMAKE_FIND_ROOT_PATH)
  if(NOT HLQVR_JNI_INCLUDE_DIR OR NOT HLQVR_JNI_MD_INCLUDE_DIR)
    if(HLQVR_DEVELOPER_MODE)
      message(FATAL_ERROR "jni.h not found: install a JDK or set JAVA_HOME (scripts/setup.sh)")
    endif()
    message(STATUS "jni.h not found (no JDK): building the tool and the C library only")
    set(HLQVR_HAVE_JNI OFF)
  endif()
endif()

# The cross toolchain of the ABI a toolchain file names in HLQVR_TOOLCHAIN_ABI,
# from its row of cmake/abis.tsv: Linux on an x86_64 Debian host, against
# Debian's multiarch libraries of the ABI. The flags go with the compiler
# itself, so that the presets' CMAKE_<LANG>_FLAGS cannot drop them, and so
# apply to every compile and link step.
include("${CMAKE_CURRENT_LIST_DIR}/abis.cmake")
hlqvr_abi_read("${HLQVR_TOOLCHAIN_ABI}" _hlqvr_cross)
if(NOT _hlqvr_cross_FOUND)
  message(FATAL_ERROR "No ABI ${HLQVR_TOOLCHAIN_ABI} in ${HLQVR_ABI_TABLE}")
endif()
separate_arguments(_hlqvr_cross_flags UNIX_COMMAND "${_hlqvr_cross_FLAGS}")

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR "${_hlqvr_cross_PROCESSOR}")
set(CMAKE_C_COMPILER "${_hlqvr_cross_CC}" ${_hlqvr_cross_flags})
set(CMAKE_CXX_COMPILER "${_hlqvr_cross_CXX}" ${_hlqvr_cross_flags})
if(_hlqvr_cross_TARGET)
  set(CMAKE_C_COMPILER_TARGET "${_hlqvr_cross_TARGET}")
  set(CMAKE_CXX_COMPILER_TARGET "${_hlqvr_cross_TARGET}")
endif()
set(CMAKE_LIBRARY_ARCHITECTURE "${_hlqvr_cross_MULTIARCH}")
if(_hlqvr_cross_LINKER)
  add_link_options("-fuse-ld=${_hlqvr_cross_LINKER}")
endif()
# pkg-config (which FindOpenSSL asks first) must see the ABI's libraries.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${_hlqvr_cross_MULTIARCH}/pkgconfig:/usr/share/pkgconfig")
# Test discovery and ctest run the ABI's programs through this: natively
# where the host runs the ABI's code, under qemu-user where it does not.
get_filename_component(_hlqvr_run_abi "${CMAKE_CURRENT_LIST_DIR}/../scripts/emulation/run_abi.sh" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_hlqvr_run_abi};${HLQVR_TOOLCHAIN_ABI}")

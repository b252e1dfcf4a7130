# src/core_build.txt, the core's build manifest (its entries are described
# there), read once for every target of the library's own:
#   HLQVR_CORE_SOURCES            the core's sources
#   HLQVR_CORE_FLAGS_<GROUP>      each group's flags (ALL, C++, OPTIMISE,
#                                 RELEASE, LINK)
#   HLQVR_CORE_SOURCE_FLAGS_<n>   the n-th source's own flags, placeholders
#                                 and all
#   HLQVR_CORE_ISA_<ABI>_<n>      the n-th source's instruction-set flags in
#                                 the builds of ABI
set(HLQVR_CORE_MANIFEST "${CMAKE_CURRENT_LIST_DIR}/../src/core_build.txt")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${HLQVR_CORE_MANIFEST}")
file(STRINGS "${HLQVR_CORE_MANIFEST}" _hlqvr_manifest_lines)
set(HLQVR_CORE_SOURCES "")
foreach(_hlqvr_line IN LISTS _hlqvr_manifest_lines)
  string(STRIP "${_hlqvr_line}" _hlqvr_line)
  if(_hlqvr_line STREQUAL "" OR _hlqvr_line MATCHES "^#")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" _hlqvr_words "${_hlqvr_line}")
  list(POP_FRONT _hlqvr_words _hlqvr_keyword _hlqvr_name)
  if(_hlqvr_keyword STREQUAL "flags")
    string(TOUPPER "${_hlqvr_name}" _hlqvr_name)
    set(HLQVR_CORE_FLAGS_${_hlqvr_name} ${_hlqvr_words})
  elseif(_hlqvr_keyword STREQUAL "source")
    list(LENGTH HLQVR_CORE_SOURCES _hlqvr_n)
    list(APPEND HLQVR_CORE_SOURCES "${_hlqvr_name}")
    set(HLQVR_CORE_SOURCE_FLAGS_${_hlqvr_n} ${_hlqvr_words})
  elseif(_hlqvr_keyword STREQUAL "isa")
    list(POP_FRONT _hlqvr_words _hlqvr_file)
    list(FIND HLQVR_CORE_SOURCES "${_hlqvr_file}" _hlqvr_n)
    if(_hlqvr_n LESS 0)
      message(FATAL_ERROR "${HLQVR_CORE_MANIFEST}: isa for ${_hlqvr_file}, which is no source")
    endif()
    set(HLQVR_CORE_ISA_${_hlqvr_name}_${_hlqvr_n} ${_hlqvr_words})
  else()
    message(FATAL_ERROR "${HLQVR_CORE_MANIFEST}: unknown entry '${_hlqvr_line}'")
  endif()
endforeach()

# The rules every target of the library's own is built by, whatever builds
# it: a preset, a plain build, the NDK's toolchain or Gradle. The manifest's
# flags for every compile and every C++ one, and, in an optimised build
# (never a sanitized one), its release flags; a Release build takes the
# manifest's optimisation level over the configuration's.
function(hlqvr_library_rules target)
  target_compile_features(${target} PRIVATE cxx_std_20)
  target_compile_options(${target} PRIVATE
    ${HLQVR_CORE_FLAGS_ALL}
    "$<$<COMPILE_LANGUAGE:CXX>:${HLQVR_CORE_FLAGS_C++}>"
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${HLQVR_CORE_FLAGS_RELEASE}>"
    "$<$<CONFIG:Release>:${HLQVR_CORE_FLAGS_OPTIMISE}>")
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
endfunction()

# How the library's shared objects are linked, on the target so that every
# build gets it: the manifest's link flags (unused sections dropped, a build
# ID, RELRO and BIND_NOW, no executable stack, and LOAD segments aligned for
# 16 KB pages, which the app store requires of the 64-bit ABIs and which NDKs
# before r28 do not give); only the symbols of the version script exported;
# nothing but libc needed (clang is told not to link a C++ runtime; either
# compiler's driver adds one otherwise, and --as-needed then drops it as long
# as nothing refers to it); and every symbol resolved at link time.
function(hlqvr_shared_library_rules target version_script)
  hlqvr_library_rules(${target})
  set_target_properties(${target} PROPERTIES LINK_DEPENDS "${version_script}")
  target_link_options(${target} PRIVATE
    ${HLQVR_CORE_FLAGS_LINK}
    "LINKER:--version-script=${version_script}"
    $<$<CXX_COMPILER_ID:Clang>:-nostdlib++>
    $<$<BOOL:${HLQVR_NO_UNDEFINED}>:LINKER:--no-undefined>)
endfunction()

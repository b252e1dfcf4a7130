# The rules every target of the library's own is built by, whatever builds
# it: a preset, a plain build, the NDK's toolchain or Gradle. No exceptions
# (nothing throws; without exception tables the library needs no C++ runtime
# at run time), hidden symbols, position-independent code, each function and
# datum in its own section for the linker to drop, and the compile-time
# hardening an NDK build applies.
function(hlqvr_library_rules target)
  target_compile_features(${target} PRIVATE cxx_std_20)
  target_compile_options(${target} PRIVATE
    -fno-exceptions -ffunction-sections -fdata-sections -fstack-protector-strong
    # _FORTIFY_SOURCE needs the optimiser, and AddressSanitizer stands in for it.
    $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
  set_target_properties(${target} PROPERTIES
    CXX_EXTENSIONS OFF
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# How the library's shared objects are linked, on the target so that every
# build gets it: only the symbols of the version script exported; nothing but
# libc needed (clang is told not to link a C++ runtime; either compiler's
# driver adds one otherwise, and --as-needed then drops it as long as nothing
# refers to it); unused sections dropped; a build ID; every symbol resolved at
# link time; RELRO and BIND_NOW; no executable stack; and LOAD segments
# aligned for 16 KB pages, which the app store requires of the 64-bit ABIs and
# which NDKs before r28 do not give.
function(hlqvr_shared_library_rules target version_script)
  hlqvr_library_rules(${target})
  set_target_properties(${target} PROPERTIES LINK_DEPENDS "${version_script}")
  target_link_options(${target} PRIVATE
    "LINKER:--version-script=${version_script}"
    "LINKER:--as-needed"
    $<$<CXX_COMPILER_ID:Clang>:-nostdlib++>
    "LINKER:--gc-sections"
    "LINKER:--build-id"
    "LINKER:-z,relro"
    "LINKER:-z,now"
    "LINKER:-z,noexecstack"
    "LINKER:-z,max-page-size=16384"
    "LINKER:-z,noseparate-code"
    $<$<BOOL:${HLQVR_NO_UNDEFINED}>:LINKER:--no-undefined>)
endfunction()

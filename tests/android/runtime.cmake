# The Android library run here, as far as a Linux host can run it: glibc's
# loader loads it through the forwarding libc.so of android/shim (built with
# the ABI's glibc toolchain; Debian's soft-float armel one for armeabi-v7a),
# natively or under qemu-user.
#   android_fake_vm_<abi>  tests/android/fake_vm.cpp: JNI_OnLoad and the four
#                          natives in a VM that offers only the JNI functions
#                          the library may call
#   android_junit_<abi>    the JUnit suite in a real JVM of the ABI (not for
#                          armeabi-v7a: Debian has no soft-float JVM to run)
# Neither checks Android's own loader (linker namespaces, the API-level note,
# 16 KB pages) or Android's C library; both say so in their output.
add_test(NAME android_fake_vm_${HLQVR_ABI}
  COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/run_fake_vm.sh" "${android_lib}" "${HLQVR_ABI}"
    "${CMAKE_CURRENT_BINARY_DIR}/fake_vm")
set_tests_properties(android_fake_vm_${HLQVR_ABI} PROPERTIES FIXTURES_REQUIRED android_dist
  TIMEOUT 300)

if(NOT HLQVR_ABI STREQUAL "armeabi-v7a")
  add_test(NAME android_junit_${HLQVR_ABI}
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/run_junit.sh" "${android_lib}" "${HLQVR_ABI}"
      "${CMAKE_CURRENT_BINARY_DIR}/junit")
  set_tests_properties(android_junit_${HLQVR_ABI} PROPERTIES FIXTURES_REQUIRED android_dist
    TIMEOUT 600)
endif()

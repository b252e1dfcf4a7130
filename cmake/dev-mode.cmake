# The developers' build: the unit tests, benchmarks, fuzzers and the JVM
# tests of the ABIs that have a JVM (HLQVR_DEVELOPER_MODE; the presets set it).
include(CTest)

# hlqvr_label_tests(LABEL): the label of every test this directory has added
# so far without one (the test command and `ctest -L` pick tests by label).
function(hlqvr_label_tests label)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} LABELS labels)
    if(NOT labels)
      set_tests_properties(${test} PROPERTIES LABELS ${label})
    endif()
  endforeach()
endfunction()

# The benchmarks measure optimised code: a sanitized build has none to offer.
if(HLQVR_GTEST AND NOT CMAKE_BUILD_TYPE STREQUAL "Sanitize")
  add_subdirectory(bench)
endif()
if(BUILD_TESTING AND ANDROID)
  # An Android build's tests check and run the library an app ships.
  add_subdirectory(tests/android)
elseif(BUILD_TESTING)
  add_subdirectory(tests)
  add_subdirectory(fuzz)
  if(HLQVR_HAVE_JNI AND NOT ANDROID AND CMAKE_BUILD_TYPE STREQUAL "Release"
     AND HLQVR_ABI_JDK_ARCH)
    add_subdirectory(java)
  endif()
endif()

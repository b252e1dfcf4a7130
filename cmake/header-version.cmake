# The version is project()'s. The public header carries a copy, for #if in
# the callers' code; a build whose header says another version fails here.
file(STRINGS "${PROJECT_SOURCE_DIR}/include/hlqvr/hlqvr.h" defines
  REGEX "^#define HLQVR_VERSION_(MAJOR|MINOR|PATCH|STRING) ")
foreach(part MAJOR MINOR PATCH STRING)
  set(value "")
  foreach(define IN LISTS defines)
    if(define MATCHES "^#define HLQVR_VERSION_${part} \"?([0-9.]+)\"?$")
      set(value "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(part STREQUAL "STRING")
    set(want "${PROJECT_VERSION}")
  else()
    set(want "${PROJECT_VERSION_${part}}")
  endif()
  if(NOT value STREQUAL want)
    message(FATAL_ERROR "include/hlqvr/hlqvr.h: HLQVR_VERSION_${part} is '${value}', "
      "want '${want}' (the version of project() in CMakeLists.txt)")
  endif()
endforeach()

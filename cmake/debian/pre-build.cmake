# CPack runs this (CPACK_PRE_BUILD_SCRIPTS, packaging.cmake) once the Debian
# packages' components are staged in CPACK_TEMPORARY_DIRECTORY, one folder
# each, and before it makes the packages from them.

# The compiler's .comment sections out of every ELF file and static library
# (what dh_strip removes too; CPack's strip keeps them), with the build's
# objcopy, which reads the ABI's objects also when they are cross-built.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 8 HEX)
  # "\177ELF", or "!<arch>\n".
  if(magic MATCHES "^7f454c46" OR magic STREQUAL "213c617263683e0a")
    execute_process(COMMAND "${CPACK_HLQVR_OBJCOPY}" --remove-section=.comment "${file}"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()

# The C library's Depends, from dpkg-shlibdeps (which reads the shlibs and
# symbols files of the packages holding the libraries it needs, those of the
# library's architecture for a cross build too), run as CPack runs it: from a
# folder with an empty debian/control.
file(GLOB library LIST_DIRECTORIES false
  "${CPACK_TEMPORARY_DIRECTORY}/*/usr/lib/*/${CPACK_HLQVR_SONAME}")
list(LENGTH library count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "pre-build.cmake: ${CPACK_HLQVR_SONAME} staged ${count} times: ${library}")
endif()
set(work "${CPACK_TEMPORARY_DIRECTORY}/shlibdeps")
file(MAKE_DIRECTORY "${work}/debian")
file(WRITE "${work}/debian/control" "")
execute_process(COMMAND dpkg-shlibdeps -O "${library}" WORKING_DIRECTORY "${work}"
  OUTPUT_VARIABLE depends ERROR_VARIABLE errors RESULT_VARIABLE status
  OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE "${work}")
if(NOT status EQUAL 0 OR NOT depends MATCHES "^shlibs:Depends=(.+)$")
  message(FATAL_ERROR "pre-build.cmake: dpkg-shlibdeps ${library}: ${errors}${depends}")
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")

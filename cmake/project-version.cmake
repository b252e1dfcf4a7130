# Prints the project's version, the one project() in CMakeLists.txt gives, for
# what packages the project outside a build (the Android archive, the Python
# package):
#   cmake -P cmake/project-version.cmake
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../CMakeLists.txt" line REGEX "^project\\(hlqvr VERSION ")
if(NOT line MATCHES "^project\\(hlqvr VERSION ([0-9]+\\.[0-9]+\\.[0-9]+)[ )]")
  message(FATAL_ERROR "CMakeLists.txt has no project(hlqvr VERSION x.y.z ...)")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${CMAKE_MATCH_1}")

# What `cmake --install` puts where, by component: libhlqvr.so in the
# per-ABI layout of an app's jniLibs folder (jni); the shared C library,
# libhlqvr_c.so.1 (lib); what builds against the C API: header, static
# library, the shared library's link name, CMake package and pkg-config files
# (dev); the license (license). The tool's rules (tool) are in tools/, the
# Debian packages made from these components in packaging.cmake.

# The per-ABI layout of an app's jniLibs folder: lib/<abi>/libhlqvr.so.
if(TARGET hlqvr)
  install(TARGETS hlqvr LIBRARY DESTINATION "lib/${HLQVR_ABI}" COMPONENT jni)
endif()

# The shared C library, and its pkg-config file (not for Android).
if(TARGET hlqvr_c)
  set_target_properties(hlqvr_c PROPERTIES EXPORT_NAME shared)
  install(TARGETS hlqvr_c EXPORT hlqvr-targets LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    COMPONENT lib NAMELINK_COMPONENT dev)
  configure_file(cmake/hlqvr-shared.pc.in "${PROJECT_BINARY_DIR}/hlqvr-shared.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/hlqvr-shared.pc"
    DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT dev)
endif()

# The static library with the C API (include/hlqvr/hlqvr.h), for servers and
# tools: find_package(hlqvr CONFIG) gives hlqvr::hlqvr (static) and
# hlqvr::shared; pkg-config, hlqvr and hlqvr-shared.
set_target_properties(hlqvr_core PROPERTIES EXPORT_NAME hlqvr)
install(TARGETS hlqvr_core EXPORT hlqvr-targets ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  COMPONENT dev)
install(FILES include/hlqvr/hlqvr.h DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/hlqvr" COMPONENT dev)
install(EXPORT hlqvr-targets NAMESPACE hlqvr::
  DESTINATION "${CMAKE_INSTALL_LIBDIR}/cmake/hlqvr" FILE hlqvr-targets.cmake COMPONENT dev)
include(CMakePackageConfigHelpers)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/hlqvr-config-version.cmake"
  COMPATIBILITY SameMajorVersion)
configure_file(cmake/hlqvr-config.cmake.in "${PROJECT_BINARY_DIR}/hlqvr-config.cmake" @ONLY)
configure_file(cmake/hlqvr.pc.in "${PROJECT_BINARY_DIR}/hlqvr.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/hlqvr-config.cmake"
  "${PROJECT_BINARY_DIR}/hlqvr-config-version.cmake"
  DESTINATION "${CMAKE_INSTALL_LIBDIR}/cmake/hlqvr" COMPONENT dev)
install(FILES "${PROJECT_BINARY_DIR}/hlqvr.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
  COMPONENT dev)

install(FILES LICENSE DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT license)

# What `cmake --install` puts where, by component: libhlqvr.so in the
# per-ABI layout of an app's jniLibs folder (jni); the shared C library,
# libhlqvr_c.so.1 (lib); what builds against the C API: header, static
# library, the shared library's link name, CMake package and pkg-config files
# (dev); the license (license). The tool's rules (tool) are in tools/, the
# Debian packages in packaging.cmake (their C API in the multiarch folder).

# The per-ABI layout of an app's jniLibs folder: lib/<abi>/libhlqvr.so.
if(TARGET hlqvr)
  install(TARGETS hlqvr LIBRARY DESTINATION "lib/${HLQVR_ABI}" COMPONENT jni)
endif()

# hlqvr_install_c_api(LIBDIR EXPORT LIB_COMPONENT DEV_COMPONENT [EXCLUDE_FROM_ALL]):
# the rules of the C API with LIBDIR, below the prefix, as the libraries'
# folder: the shared C library (LIB_COMPONENT; not for Android), and what
# builds against the API (DEV_COMPONENT): header, static library, the shared
# library's link name, the CMake package (find_package(hlqvr CONFIG) gives
# hlqvr::hlqvr, static, and hlqvr::shared) from the export set EXPORT, and
# the pkg-config files hlqvr and hlqvr-shared. Both kinds of file find the
# prefix from where they are installed, so an installed tree can move. The
# plain install has LIBDIR lib (below); the Debian packages install another
# copy into the multiarch folder, in components of their own
# (packaging.cmake).
function(hlqvr_install_c_api libdir export lib_component dev_component)
  set(exclude ${ARGN})
  # The pkg-config files' prefix: as many folders up from LIBDIR/pkgconfig.
  string(REGEX REPLACE "[^/]+" ".." up "${libdir}/pkgconfig")
  set(HLQVR_PC_PREFIX "\${pcfiledir}/${up}")
  set(HLQVR_PC_LIBDIR "${libdir}")
  set(pc_dir "${PROJECT_BINARY_DIR}/pkgconfig/${export}")
  if(TARGET hlqvr_c)
    set_target_properties(hlqvr_c PROPERTIES EXPORT_NAME shared)
    install(TARGETS hlqvr_c EXPORT ${export} LIBRARY DESTINATION "${libdir}"
      COMPONENT ${lib_component} NAMELINK_COMPONENT ${dev_component} ${exclude})
    configure_file(cmake/hlqvr-shared.pc.in "${pc_dir}/hlqvr-shared.pc" @ONLY)
    install(FILES "${pc_dir}/hlqvr-shared.pc" DESTINATION "${libdir}/pkgconfig"
      COMPONENT ${dev_component} ${exclude})
  endif()
  set_target_properties(hlqvr_core PROPERTIES EXPORT_NAME hlqvr)
  install(TARGETS hlqvr_core EXPORT ${export} ARCHIVE DESTINATION "${libdir}"
    COMPONENT ${dev_component} ${exclude})
  install(FILES include/hlqvr/hlqvr.h DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/hlqvr"
    COMPONENT ${dev_component} ${exclude})
  install(EXPORT ${export} NAMESPACE hlqvr:: DESTINATION "${libdir}/cmake/hlqvr"
    FILE hlqvr-targets.cmake COMPONENT ${dev_component} ${exclude})
  install(FILES "${PROJECT_BINARY_DIR}/hlqvr-config.cmake"
    "${PROJECT_BINARY_DIR}/hlqvr-config-version.cmake"
    DESTINATION "${libdir}/cmake/hlqvr" COMPONENT ${dev_component} ${exclude})
  configure_file(cmake/hlqvr.pc.in "${pc_dir}/hlqvr.pc" @ONLY)
  install(FILES "${pc_dir}/hlqvr.pc" DESTINATION "${libdir}/pkgconfig"
    COMPONENT ${dev_component} ${exclude})
endfunction()

include(CMakePackageConfigHelpers)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/hlqvr-config-version.cmake"
  COMPATIBILITY SameMajorVersion)
configure_file(cmake/hlqvr-config.cmake.in "${PROJECT_BINARY_DIR}/hlqvr-config.cmake" @ONLY)
hlqvr_install_c_api("${CMAKE_INSTALL_LIBDIR}" hlqvr-targets lib dev)

install(FILES LICENSE DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT license)

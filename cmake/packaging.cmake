# Debian packages of the tool and the C library, made by CPack's DEB generator
# from the install components (scripts/release.sh runs it):
#   hlqvr         the tool, its man page and bash completion (component tool)
#   libhlqvr-c1   the shared C library, named after its SONAME (lib), with
#                 a symbols file and dpkg's ldconfig trigger
#   libhlqvr-dev  header, static library, link name, CMake and pkg-config
#                 files (dev); depends on libhlqvr-c1 of the same version
# Each package is a CPack component group of Debian-only components, which
# only a component install (as CPack's) puts in place, so `cmake --install`
# of everything does not: deb-<component>, with /usr/share/doc/<package>/
# copyright and changelog.gz and the package's lintian overrides, and for the
# C library the files of lib and dev again, in the multiarch folder
# (usr/lib/<multiarch>/, cmake/abis.tsv) where the plain install has lib/;
# the tool's package takes the component tool itself. The architecture is the
# ABI's Debian one, also when cross-built. SOURCE_DATE_EPOCH, where set, is
# every time stamp in a package.
if(NOT PROJECT_IS_TOP_LEVEL OR ANDROID OR NOT TARGET hlqvr_c OR NOT TARGET hlqvr_tool
   OR NOT HLQVR_ABI_DEB_ARCH OR NOT HLQVR_ABI_MULTIARCH)
  return()
endif()
find_program(HLQVR_GZIP gzip)
if(NOT HLQVR_GZIP)
  message(STATUS "gzip not found: no Debian packages")
  return()
endif()

set(HLQVR_PACKAGE_CONTACT "libhlqvr maintainers <maintainers@libhlqvr.invalid>" CACHE STRING
  "The Maintainer of the Debian packages")

set(lib_package "libhlqvr-c${PROJECT_VERSION_MAJOR}")
set(packages
  # group  package          component  section   summary
  "cli|hlqvr|tool|utils|seal texts into envelopes and open them: command-line tool"
  "runtime|${lib_package}|lib|libs|seal texts into envelopes and open them: shared C library"
  "development|libhlqvr-dev|dev|libdevel|seal texts into envelopes and open them: C development files")

# The copyright file, machine-readable, with the license's own notice (from
# the appendix of LICENSE); Debian systems keep the whole text in
# common-licenses.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" license)
string(REGEX MATCH "\n *(Licensed under the Apache License, Version 2\\.0[^\n]*\n([^\n]*\n)*[^\n]*limitations under the License\\.)"
  notice "${license}")
if(NOT notice)
  message(FATAL_ERROR "LICENSE has no Apache License 2.0 notice")
endif()
string(REGEX REPLACE "\n *\n" "\n .\n" notice "\n${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n *" "\n " notice "${notice}")
set(copyright "${PROJECT_BINARY_DIR}/debian/copyright")
file(WRITE "${copyright}" "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: libhlqvr
Comment: The release archives carry the license in full, as LICENSE.

Files: *
Copyright: 2023-2026 The libhlqvr developers
License: Apache-2.0

License: Apache-2.0${notice}
 .
 On Debian systems, the complete text of the Apache License, Version 2.0
 can be found in \"/usr/share/common-licenses/Apache-2.0\".
")

# The changelog, in Debian's format, from CHANGELOG.md: an entry for each
# version, its section as the entry's text, dated as the section is.
set(changelog_md "${PROJECT_SOURCE_DIR}/CHANGELOG.md")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${changelog_md}")
# hlqvr_rfc2822_date(YYYY-MM-DD OUT): the day's midnight, UTC, as Debian's
# changelog dates it ("Tue, 15 Dec 2026 00:00:00 +0000"): its days since
# 1970 counted in years that begin in March, and string(TIMESTAMP) at that
# time through SOURCE_DATE_EPOCH.
function(hlqvr_rfc2822_date date out)
  string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" date "${date}")
  math(EXPR y "${CMAKE_MATCH_1}")
  math(EXPR m "${CMAKE_MATCH_2}")
  math(EXPR d "${CMAKE_MATCH_3}")
  if(m LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
    math(EXPR m "${m} + 9")
  else()
    math(EXPR m "${m} - 3")
  endif()
  math(EXPR days "${y} * 365 + ${y} / 4 - ${y} / 100 + ${y} / 400 + (153 * ${m} + 2) / 5 + ${d} - 1 - 719468")
  set(saved "$ENV{SOURCE_DATE_EPOCH}")
  math(EXPR seconds "${days} * 86400")
  set(ENV{SOURCE_DATE_EPOCH} "${seconds}")
  string(TIMESTAMP stamp "%a, %d %b %Y %H:%M:%S +0000" UTC)
  if(saved STREQUAL "")
    unset(ENV{SOURCE_DATE_EPOCH})
  else()
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  endif()
  set(${out} "${stamp}" PARENT_SCOPE)
endfunction()
# hlqvr_wrap_lines(TEXT OUT): TEXT with its lines of more than 80 columns
# (lintian's limit for a changelog) broken at spaces, the continuations
# indented as the line's text is (past a list item's "- ").
function(hlqvr_wrap_lines text out)
  # Semicolons as a control character, so that lines and words are lists.
  string(ASCII 1 semicolon)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(wrapped "")
  foreach(line IN LISTS lines)
    string(LENGTH "${line}" length)
    if(length LESS_EQUAL 80 OR NOT line MATCHES "^( *)(- )?([^ ].*)$")
      list(APPEND wrapped "${line}")
      continue()
    endif()
    set(current "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
    string(REPLACE " " ";" words "${CMAKE_MATCH_3}")
    string(REGEX REPLACE "." " " indent "${current}")
    set(start "${current}")
    foreach(word IN LISTS words)
      string(LENGTH "${current} ${word}" length)
      if(current STREQUAL start)
        string(APPEND current "${word}")
      elseif(length GREATER 80)
        list(APPEND wrapped "${current}")
        set(current "${indent}${word}")
        set(start "${indent}")
      else()
        string(APPEND current " ${word}")
      endif()
    endforeach()
    list(APPEND wrapped "${current}")
  endforeach()
  list(JOIN wrapped "\n" wrapped)
  string(REPLACE "${semicolon}" ";" wrapped "${wrapped}")
  set(${out} "${wrapped}" PARENT_SCOPE)
endfunction()
file(READ "${changelog_md}" markdown)
set(heading_pattern "\n## \\[([^]\n]+)\\] - ([0-9]+-[0-9]+-[0-9]+)\n")
string(REGEX MATCHALL "${heading_pattern}" headings "${markdown}")
set(changelog "")
foreach(heading IN LISTS headings)
  string(REGEX MATCH "${heading_pattern}" heading "${heading}")
  set(version "${CMAKE_MATCH_1}")
  hlqvr_rfc2822_date("${CMAKE_MATCH_2}" stamp)
  # The section: from its heading to the next one of its level, indented.
  string(FIND "${markdown}" "${heading}" at)
  string(LENGTH "${heading}" length)
  math(EXPR at "${at} + ${length}")
  string(SUBSTRING "${markdown}" ${at} -1 text)
  string(FIND "${text}" "\n## " next)
  string(SUBSTRING "${text}" 0 ${next} text)
  string(STRIP "${text}" text)
  string(REGEX REPLACE "\n([^\n])" "\n  \\1" text "  ${text}")
  hlqvr_wrap_lines("${text}" text)
  string(APPEND changelog "hlqvr (${version}) unstable; urgency=medium\n\n"
    "  * Release ${version}:\n\n${text}\n\n -- ${HLQVR_PACKAGE_CONTACT}  ${stamp}\n\n")
endforeach()
if(NOT changelog)
  message(FATAL_ERROR "${changelog_md} has no section headed '## [VERSION] - YYYY-MM-DD'")
endif()
string(REGEX REPLACE "\n+$" "\n" changelog "${changelog}")
file(WRITE "${PROJECT_BINARY_DIR}/debian/changelog" "${changelog}")
execute_process(COMMAND "${HLQVR_GZIP}" -n -9 -c "${PROJECT_BINARY_DIR}/debian/changelog"
  OUTPUT_FILE "${PROJECT_BINARY_DIR}/debian/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)

# The C library's control files. The dynamic loader's cache is refreshed by
# dpkg's ldconfig trigger, and no maintainer script. The shlibs file, and the
# symbols file: each function of the version script at the release that
# first shipped its version node (a node missing from the list below stops
# the configure: add it with the coming release's version). The nodes' own
# definitions, which GNU ld exports and lld does not, are left out: no
# program binds to them.
set(symbol_releases "HLQVR_1.0=1.0.0" "HLQVR_1.1=1.0.0" "HLQVR_1.2=1.0.0")
set(version_script "${PROJECT_SOURCE_DIR}/src/api/libhlqvr_c.map")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${version_script}")
file(READ "${version_script}" script)
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" script "${script}")
# Its semicolons as commas, so that CMake's lists keep each node whole.
string(REPLACE ";" "," script "${script}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_.]*[ \t\n]*{[^}]*}" nodes "${script}")
set(soname "libhlqvr_c.so.${PROJECT_VERSION_MAJOR}")
set(symbol_lines "")
foreach(node IN LISTS nodes)
  string(REGEX MATCH "^([^ \t\n{]+)[ \t\n]*{([^}]*)}" node "${node}")
  set(name "${CMAKE_MATCH_1}")
  set(body "${CMAKE_MATCH_2}")
  set(release "")
  foreach(pair IN LISTS symbol_releases)
    if(pair MATCHES "^([^=]+)=(.+)$" AND CMAKE_MATCH_1 STREQUAL name)
      set(release "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  if(NOT release)
    message(FATAL_ERROR "${version_script}: the version node ${name} has no release in "
      "symbol_releases (cmake/packaging.cmake)")
  endif()
  string(REGEX REPLACE "local:.*" "" body "${body}")
  string(REPLACE "global:" "" body "${body}")
  string(REGEX REPLACE "[ \t\n]" "" body "${body}")
  string(REPLACE "," ";" symbols "${body}")
  list(REMOVE_ITEM symbols "")
  foreach(symbol IN LISTS symbols)
    if(NOT symbol MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "${version_script}: '${symbol}' in ${name} is no plain symbol name")
    endif()
    list(APPEND symbol_lines " ${symbol}@${name} ${release}")
  endforeach()
endforeach()
if(NOT symbol_lines)
  message(FATAL_ERROR "${version_script}: no global symbols")
endif()
list(SORT symbol_lines)
list(JOIN symbol_lines "\n" symbol_lines)
file(WRITE "${PROJECT_BINARY_DIR}/debian/symbols"
  "${soname} ${lib_package} #MINVER#\n* Build-Depends-Package: libhlqvr-dev\n${symbol_lines}\n")
file(WRITE "${PROJECT_BINARY_DIR}/debian/shlibs"
  "libhlqvr_c ${PROJECT_VERSION_MAJOR} ${lib_package} (>= ${PROJECT_VERSION})\n")
file(WRITE "${PROJECT_BINARY_DIR}/debian/triggers" "activate-noawait ldconfig\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hlqvr)
set(CPACK_PACKAGE_VENDOR "The libhlqvr developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${HLQVR_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${HLQVR_ABI_DEB_ARCH}")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Depends from the binaries' needs: nothing for the static tool; libc6 for
# the C library, from dpkg-shlibdeps in debian/pre-build.cmake, because where
# CPack's own run (or its shlibs file) finds a library in usr/lib, it adds
# postinst and postrm scripts that call ldconfig, which the trigger replaces.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${lib_package} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/debian/shlibs"
  "${PROJECT_BINARY_DIR}/debian/symbols" "${PROJECT_BINARY_DIR}/debian/triggers")
# After the components are staged: the compiler's .comment sections out of
# the binaries and the static library (as dh_strip does), and the C
# library's Depends.
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/debian/pre-build.cmake")
set(CPACK_HLQVR_OBJCOPY "${CMAKE_OBJCOPY}")
set(CPACK_HLQVR_SONAME "${soname}")
# At cpack time: each package's description opens with its own summary, not
# the project's.
file(WRITE "${PROJECT_BINARY_DIR}/debian/cpack-project-config.cmake"
  "unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)\n")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/debian/cpack-project-config.cmake")

# The C API's files in the multiarch folder, for the Debian packages only.
hlqvr_install_c_api("lib/${HLQVR_ABI_MULTIARCH}" hlqvr-deb-targets deb-lib deb-dev
  EXCLUDE_FROM_ALL)

set(CPACK_COMPONENTS_ALL "")
foreach(row IN LISTS packages)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 group)
  list(GET row 1 package)
  list(GET row 2 component)
  list(GET row 3 section)
  list(GET row 4 summary)
  string(TOUPPER "${group}" GROUP)
  set(CPACK_DEBIAN_${GROUP}_PACKAGE_NAME "${package}")
  set(CPACK_DEBIAN_${GROUP}_PACKAGE_SECTION "${section}")
  set(CPACK_DEBIAN_${GROUP}_DESCRIPTION "${summary}")
  install(FILES "${copyright}" "${PROJECT_BINARY_DIR}/debian/changelog.gz"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}"
    COMPONENT "deb-${component}" EXCLUDE_FROM_ALL)
  # The tags lintian may report on the package, each with its reason.
  set(overrides "${PROJECT_SOURCE_DIR}/cmake/debian/${package}.lintian-overrides")
  if(EXISTS "${overrides}")
    install(FILES "${overrides}" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides"
      RENAME "${package}" COMPONENT "deb-${component}" EXCLUDE_FROM_ALL)
  endif()
  list(APPEND CPACK_COMPONENTS_ALL "deb-${component}")
  if(component STREQUAL "tool")
    list(APPEND CPACK_COMPONENTS_ALL "${component}")
  endif()
endforeach()

string(APPEND CPACK_DEBIAN_CLI_DESCRIPTION "
hlqvr seals texts into envelopes, opens envelopes and shows their fields,
from arguments, files or standard input, streamed on several threads, in
plain lines or JSON Lines. An envelope carries its AES-128 key and IV: it
obscures a text and does not protect it. The tool is a static executable.")
string(APPEND CPACK_DEBIAN_RUNTIME_DESCRIPTION "
libhlqvr_c seals texts into envelopes and opens them: AES-128-CBC with the
key and IV inside the envelope, in base64url. It takes and gives UTF-8 and
hands texts over as a Java VM does. An envelope obscures a text and does not
protect it.")
string(APPEND CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "
The C API of libhlqvr (hlqvr/hlqvr.h), the static library, the shared
library's link name, and the CMake package (find_package(hlqvr)) and
pkg-config files (hlqvr, hlqvr-shared) to build against them.")

include(CPack)
foreach(row IN LISTS packages)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 group)
  list(GET row 2 component)
  if(component STREQUAL "tool")
    cpack_add_component("${component}" GROUP "${group}")
  endif()
  cpack_add_component("deb-${component}" GROUP "${group}")
endforeach()

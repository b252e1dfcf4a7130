# Makes hlqvr.1 with help2man from the tool's own --help and --version, and
# the sections --help does not give from hlqvr.h2m. help2man takes Usage:,
# Options: and the paragraphs as SYNOPSIS, OPTIONS and DESCRIPTION; the
# "Exit status:" heading at the end of --help, which it sets as a subsection
# of OPTIONS, becomes the EXIT STATUS section that follows OPTIONS. The date
# in the title line is DATE (the version's date in CHANGELOG.md), not the
# day of the build, so the page comes out the same from every build. Beside
# OUT, OUT.gz: the page as it is installed, compressed without a name or
# time stamp.
#   cmake -DHELP2MAN=PATH "-DTOOL=[EMULATOR|ARG...|]TOOL" -DINCLUDE=FILE
#         -DNAME=TEXT -DDATE=YYYY-MM-DD -DOUT=FILE -P make_man_page.cmake
get_filename_component(out_dir "${OUT}" DIRECTORY)

# help2man runs the program it is given by name: a script that runs the tool
# (through the ABI's emulator where it is cross-built).
set(runner "${out_dir}/help2man-run/hlqvr")
string(REPLACE "|" ";" words "${TOOL}")
set(command "")
foreach(word IN LISTS words)
  string(APPEND command " '${word}'")
endforeach()
file(WRITE "${runner}" "#!/bin/sh\nexec${command} \"$@\"\n")
file(CHMOD "${runner}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=0 LC_ALL=C.UTF-8
    "${HELP2MAN}" --no-info --section=1 "--name=${NAME}"
    "--include=${INCLUDE}" "${runner}"
  OUTPUT_VARIABLE page
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR page STREQUAL "")
  message(FATAL_ERROR "help2man failed (${status}) on ${runner}")
endif()

string(REPLACE "\n.SS \"Exit status:\"\n" "\n.SH \"EXIT STATUS\"\n" page "${page}")
string(REGEX REPLACE "\n\\.TH HLQVR \"1\" \"[^\"]*\"" "\n.TH HLQVR \"1\" \"${DATE}\"" page "${page}")
file(WRITE "${OUT}" "${page}")
execute_process(COMMAND gzip -n -9 -c "${OUT}" OUTPUT_FILE "${OUT}.gz" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed (${status}) on ${OUT}")
endif()

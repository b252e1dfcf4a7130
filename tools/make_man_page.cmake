# Makes hlqvr.1 from the tool's --help and --version, as a roff page with the
# help as its description, set as it stands.
#   cmake -DHELP=FILE -DVERSION_FILE=FILE -DOUT=FILE -P make_man_page.cmake
file(READ "${HELP}" help)
file(STRINGS "${VERSION_FILE}" version LIMIT_COUNT 1)
# roff: a backslash is \e, and a line may not begin with a control character.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
file(WRITE "${OUT}" ".TH HLQVR 1 \"\" \"${version}\" \"User Commands\"
.SH NAME
hlqvr \\- seal texts into envelopes, open envelopes, and inspect them
.SH SYNOPSIS
.B hlqvr
seal|open|inspect [OPTIONS] [ITEM...]
.SH DESCRIPTION
.nf
${help}.fi
.SH SEE ALSO
The C API in hlqvr/hlqvr.h.
")

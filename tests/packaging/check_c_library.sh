#!/usr/bin/env bash
# Checks the shared C library: its SONAME, that it exports exactly the C
# API's functions, each at the version that added it (HLQVR_1.0, HLQVR_1.1,
# which inherits it, or HLQVR_1.2, which inherits HLQVR_1.1), that it needs
# only the C
# library, and no glibc symbol version newer than 2.25.
# Usage: check_c_library.sh LIBRARY
set -euo pipefail
lib=$1
fail() { echo "check_c_library.sh: $lib: $*" >&2; exit 1; }
source "$(dirname "$0")/../../scripts/lib/elf_checks.sh"
[ -f "$lib" ] || fail "missing"

grep -q '(SONAME).*\[libhlqvr_c\.so\.1\]' <<<"$(readelf -d -W "$lib")" || fail "no SONAME libhlqvr_c.so.1"
want="hlqvr_batch@@HLQVR_1.2
hlqvr_error_line@@HLQVR_1.2
hlqvr_free@@HLQVR_1.0
hlqvr_inspect@@HLQVR_1.0
hlqvr_inspection_field@@HLQVR_1.2
hlqvr_inspection_field_count@@HLQVR_1.2
hlqvr_line_length@@HLQVR_1.2
hlqvr_longest_envelope@@HLQVR_1.2
hlqvr_open@@HLQVR_1.0
hlqvr_open_failure_note@@HLQVR_1.2
hlqvr_padding_name@@HLQVR_1.0
hlqvr_plain_line_refusal@@HLQVR_1.2
hlqvr_printable@@HLQVR_1.2
hlqvr_seal@@HLQVR_1.0
hlqvr_seal_utf16@@HLQVR_1.2
hlqvr_split_lines@@HLQVR_1.2
hlqvr_status_name@@HLQVR_1.1
hlqvr_status_text@@HLQVR_1.0
hlqvr_version@@HLQVR_1.0"
# Less the versions' own definitions, HLQVR_1.0 to HLQVR_1.2.
got=$(own_dynamic_symbols "$lib" | grep -vx 'HLQVR_1\.[012]')
[ "$got" = "$want" ] || fail "exports $(echo $got), want $(echo $want)"
# GNU ld records a version's parents; lld records none (the dynamic loader
# never reads them), so a parent, where one is recorded, must be the node
# before.
for pair in 1.1:1.0 1.2:1.1; do
  node=${pair%:*} parent=${pair#*:}
  v=$(readelf -V -W "$lib" | grep -A1 "Name: HLQVR_${node//./\\.}\$")
  if grep -q 'Cnt: [2-9]' <<<"$v"; then
    grep -q "Parent 1: HLQVR_${parent//./\\.}\$" <<<"$v" || fail "HLQVR_$node does not inherit HLQVR_$parent"
  fi
done
check_needs_only_libc "$lib"
echo "$lib: SONAME libhlqvr_c.so.1; exports the nineteen API functions at HLQVR_1.0, HLQVR_1.1 and HLQVR_1.2; needs ${needed[*]}$c_library_note"

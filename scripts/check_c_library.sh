#!/usr/bin/env bash
# Checks the shared C library: its SONAME, that it exports exactly the C
# API's functions, each at the version that added it (HLQVR_1.0, or
# HLQVR_1.1, which inherits it), that it needs only the C
# library, and no glibc symbol version newer than 2.25.
# Usage: check_c_library.sh LIBRARY
set -euo pipefail
lib=$1
fail() { echo "check_c_library.sh: $lib: $*" >&2; exit 1; }
source "$(dirname "$0")/elf_checks.sh"
[ -f "$lib" ] || fail "missing"

grep -q '(SONAME).*\[libhlqvr_c\.so\.1\]' <<<"$(readelf -d -W "$lib")" || fail "no SONAME libhlqvr_c.so.1"
want="hlqvr_free@@HLQVR_1.0
hlqvr_inspect@@HLQVR_1.0
hlqvr_open@@HLQVR_1.0
hlqvr_padding_name@@HLQVR_1.0
hlqvr_seal@@HLQVR_1.0
hlqvr_status_name@@HLQVR_1.1
hlqvr_status_text@@HLQVR_1.0
hlqvr_version@@HLQVR_1.0"
# Less the versions' own definitions, HLQVR_1.0 and HLQVR_1.1.
got=$(own_dynamic_symbols "$lib" | grep -vx 'HLQVR_1\.[01]')
[ "$got" = "$want" ] || fail "exports $(echo $got), want $(echo $want)"
# GNU ld records a version's parents; lld records none (the dynamic loader
# never reads them), so a parent, where one is recorded, must be HLQVR_1.0.
v11=$(readelf -V -W "$lib" | grep -A1 'Name: HLQVR_1\.1$')
if grep -q 'Cnt: [2-9]' <<<"$v11"; then
  grep -q 'Parent 1: HLQVR_1\.0$' <<<"$v11" || fail "HLQVR_1.1 does not inherit HLQVR_1.0"
fi
check_needs_only_libc "$lib"
echo "$lib: SONAME libhlqvr_c.so.1; exports the eight API functions at HLQVR_1.0 and HLQVR_1.1; needs ${needed[*]}$c_library_note"

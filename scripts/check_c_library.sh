#!/usr/bin/env bash
# Checks the shared C library: its SONAME, that it exports exactly the C
# API's functions, each versioned HLQVR_1.0, that it needs only the C
# library, and no glibc symbol version newer than 2.25.
# Usage: check_c_library.sh LIBRARY
set -euo pipefail
lib=$1
fail() { echo "check_c_library.sh: $lib: $*" >&2; exit 1; }
[ -f "$lib" ] || fail "missing"

readelf -d -W "$lib" | grep -q '(SONAME).*\[libhlqvr_c\.so\.1\]' || fail "no SONAME libhlqvr_c.so.1"
want="hlqvr_free@@HLQVR_1.0
hlqvr_inspect@@HLQVR_1.0
hlqvr_open@@HLQVR_1.0
hlqvr_padding_name@@HLQVR_1.0
hlqvr_seal@@HLQVR_1.0
hlqvr_status_text@@HLQVR_1.0
hlqvr_version@@HLQVR_1.0"
got=$(readelf --dyn-syms -W "$lib" |
  awk '$7 != "UND" && $4 != "SECTION" && $8 != "" && NR > 3 && $8 !~ /^HLQVR_1\.0$/ {print $8}' | sort)
[ "$got" = "$want" ] || fail "exports $(echo $got), want $(echo $want)"
mapfile -t needed < <(readelf -d -W "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
for n in "${needed[@]}"; do
  [[ "$n" =~ ^(libc\.so\.6|ld-linux[-a-z0-9_.]*\.so\.[0-9]+)$ ]] || fail "needs $n"
done
glibc=$("$(dirname "$0")/check_glibc.sh" 2.25 "$lib") || fail "needs glibc newer than 2.25"
echo "$lib: SONAME libhlqvr_c.so.1; exports the seven API functions at HLQVR_1.0; needs ${needed[*]}; ${glibc#"$lib: "}"

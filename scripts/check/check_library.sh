#!/usr/bin/env bash
# Checks a built libhlqvr.so: JNI_OnLoad is the only symbol of its own in the
# dynamic symbol table, it needs no library beyond the C library (NEEDED
# allow-list) and, from glibc, no symbol version newer than 2.25, and it has
# a SONAME, BIND_NOW, a GNU_RELRO segment, a non-executable stack, no text
# relocations, the ABI's ELF class and machine, and LOAD segments aligned to
# the ABI's largest page.
# Usage: check_library.sh LIBRARY ABI   (ABI: a row of cmake/abis.tsv)
set -euo pipefail
lib=$1 abi=$2
fail() { echo "check_library.sh: $lib: $*" >&2; exit 1; }
source "$(dirname "$0")/../lib/elf_checks.sh"
source "$(dirname "$0")/../lib/abis.sh"

[ -f "$lib" ] || fail "missing"

defined=$(own_dynamic_symbols "$lib")
[ "$defined" = "JNI_OnLoad" ] || fail "exports more than JNI_OnLoad: $(echo $defined)"

check_needs_only_libc "$lib"

dynamic=$(readelf -d -W "$lib")

grep -q '(SONAME).*\[libhlqvr.so\]' <<<"$dynamic" || fail "no SONAME libhlqvr.so"
grep -q 'BIND_NOW\|Flags:.*NOW' <<<"$dynamic" || fail "not linked with -z now"
if grep -q 'TEXTREL' <<<"$dynamic"; then fail "has text relocations"; fi

segments=$(readelf -l -W "$lib")
grep -q 'GNU_RELRO' <<<"$segments" || fail "no GNU_RELRO segment"
grep 'GNU_STACK' <<<"$segments" | grep -q 'RW ' || fail "executable stack"
if grep 'GNU_STACK' <<<"$segments" | grep -q 'RWE'; then fail "executable stack"; fi

# The ABI's ELF class, machine and largest page, from cmake/abis.tsv.
bits=$(abi_get "$abi" bits 2>/dev/null) || fail "unknown ABI $abi ($(abi_names | xargs))"
want="ELF $bits-bit LSB shared object, $(abi_get "$abi" elf_machine)"
page=$(abi_get "$abi" page)
file -b "$lib" | grep -q "^$want" || fail "is $(file -b "$lib"), want $want"

# LOAD segments aligned for the ABI's largest page: 16 KB for the 64-bit
# ABIs, as the app store requires of them.
while read -r align; do
  [ $((align)) -ge "$page" ] || fail "a LOAD segment is aligned to $((align)) bytes, want $page"
done < <(awk '$1 == "LOAD" {print $NF}' <<<"$segments")

echo "$lib: exports only JNI_OnLoad; needs only ${needed[*]}$c_library_note; SONAME, BIND_NOW, RELRO, NX stack, no TEXTREL; LOAD aligned to $page; $want"

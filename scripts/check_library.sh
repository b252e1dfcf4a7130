#!/usr/bin/env bash
# Checks a built libhlqvr.so: JNI_OnLoad is the only symbol of its own in the
# dynamic symbol table, it needs no library beyond the C library (NEEDED
# allow-list) and, from glibc, no symbol version newer than 2.25, and it has
# a SONAME, BIND_NOW, a GNU_RELRO segment, a non-executable stack, no text
# relocations, the ABI's ELF class and machine, and LOAD segments aligned to
# the ABI's largest page.
# Usage: check_library.sh LIBRARY ABI   (ABI: x86, x86_64, armeabi-v7a, arm64-v8a)
set -euo pipefail
lib=$1 abi=$2
fail() { echo "check_library.sh: $lib: $*" >&2; exit 1; }
source "$(dirname "$0")/elf_checks.sh"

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

case "$abi" in
  x86) want="ELF 32-bit LSB shared object, Intel 80386" page=4096 ;;
  x86_64) want="ELF 64-bit LSB shared object, x86-64" page=16384 ;;
  armeabi-v7a) want="ELF 32-bit LSB shared object, ARM, EABI5" page=4096 ;;
  arm64-v8a) want="ELF 64-bit LSB shared object, ARM aarch64" page=16384 ;;
  *) fail "unknown ABI $abi" ;;
esac
file -b "$lib" | grep -q "^$want" || fail "is $(file -b "$lib"), want $want"

# LOAD segments aligned for the ABI's largest page: 16 KB for the 64-bit
# ABIs, as Google Play requires of them.
while read -r align; do
  [ $((align)) -ge "$page" ] || fail "a LOAD segment is aligned to $((align)) bytes, want $page"
done < <(awk '$1 == "LOAD" {print $NF}' <<<"$segments")

echo "$lib: exports only JNI_OnLoad; needs only ${needed[*]}$c_library_note; SONAME, BIND_NOW, RELRO, NX stack, no TEXTREL; LOAD aligned to $page; $want"

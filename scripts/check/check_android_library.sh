#!/usr/bin/env bash
# Checks an Android build of libhlqvr.so as Android's loader and the app
# store check it, besides what check_library.sh checks of every build:
#  - it needs only libc.so (libdl.so and libm.so are allowed), nothing of
#    glibc, and no symbol version outside the C library's maps;
#  - each symbol it takes from them is in the map of its architecture at
#    the API level (one from a later level fails to load on older devices);
#  - LOAD segments aligned to 16 KB, BIND_NOW, RELRO, no TEXTREL, no
#    IRELATIVE relocation (Android's loader refuses it in an app's library),
#    no TLS segment;
#  - a .note.android.ident naming the API level;
#  - on armeabi-v7a, the soft-float calling convention.
# Usage: check_android_library.sh LIBRARY ABI [API]   (API: 21 unless given)
set -euo pipefail
lib=$1 abi=$2 api=${3:-21}
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "check_android_library.sh: $lib: $*" >&2; exit 1; }
source "$here/../lib/abis.sh"
[ -f "$lib" ] || fail "missing"
arch=$(abi_get "$abi" android_arch 2>/dev/null) && [ -n "$arch" ] ||
  fail "no Android ABI $abi in cmake/abis.tsv"

dynamic=$(readelf -d -W "$lib")
mapfile -t needed < <(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$dynamic")
for n in "${needed[@]}"; do
  [[ "$n" =~ ^lib(c|dl|m)\.so$ ]] || fail "needs $n (allowed: libc.so, libdl.so, libm.so)"
done
[[ " ${needed[*]} " == *" libc.so "* ]] || fail "does not need libc.so (needs: ${needed[*]})"
if grep -q 'GLIBC' <<<"$(readelf -V -W "$lib")"; then fail "asks for a glibc symbol version"; fi
bash "$here/check_library.sh" "$lib" "$abi" >/dev/null

# Every undefined dynamic symbol, with its version ("" for none), against the
# stubs of the maps at the API level.
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
python3 "$here/../../android/make_stubs.py" --list --sysroot "$here/../../android/sysroot" \
  --arch "$arch" --api "$api" >"$stubs/offered"
while read -r symbol; do
  grep -qxF "$symbol" "$stubs/offered" || fail "needs $symbol, which the C library of $arch does not offer at API $api"
done < <(readelf --dyn-syms -W "$lib" |
  awk '$7 == "UND" && $8 != "" {print $8}' | sed 's/ *([0-9]*)$//')

grep -q 'BIND_NOW\|Flags:.*NOW' <<<"$dynamic" || fail "not linked with -z now"
if grep -q 'TEXTREL' <<<"$dynamic"; then fail "has text relocations"; fi
segments=$(readelf -l -W "$lib")
grep -q 'GNU_RELRO' <<<"$segments" || fail "no GNU_RELRO segment"
if grep -q '^ *TLS ' <<<"$segments"; then fail "has a TLS segment"; fi
while read -r align; do
  [ $((align)) -ge 16384 ] || fail "a LOAD segment is aligned to $((align)) bytes, want 16384"
done < <(awk '$1 == "LOAD" {print $NF}' <<<"$segments")
if grep -q 'IRELATIV' <<<"$(readelf -r -W "$lib")"; then fail "has IRELATIVE relocations"; fi

# The note: owner "Android", a 4-byte description holding the level.
note=$(readelf -n -W "$lib" | awk '/^Displaying notes found in: / {inside = ($NF == ".note.android.ident")}
  inside && $1 == "Android" {size = $2} inside && /description data:/ {sub(/.*: /, ""); print size, $0}')
[ -n "$note" ] || fail "has no .note.android.ident"
level=$(printf '%08x' "$api" | sed 's/\(..\)\(..\)\(..\)\(..\)/\4 \3 \2 \1/')
[ "$note" = "0x00000004 $level " ] || [ "$note" = "0x00000004 $level" ] ||
  fail "its .note.android.ident does not name API $api: $note"

float=""
if [ "$arch" = arm ]; then
  grep -q 'Flags:.*soft-float ABI' <<<"$(readelf -h "$lib")" ||
    fail "is not soft-float: $(readelf -h "$lib" | grep Flags:)"
  float="; soft-float calling convention"
fi
echo "$lib: Android $abi at API $api: needs ${needed[*]}, every symbol in the maps;" \
  "16 KB LOAD alignment, BIND_NOW, RELRO, no TEXTREL, IRELATIVE or TLS; API note$float"

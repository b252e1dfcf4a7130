# Sourced by check_library.sh and check_c_library.sh: what a built shared
# object exports, and that it needs nothing but the C library (at most glibc
# 2.25 where that is the C library). The caller defines fail MESSAGE.

# The symbols the object defines in its dynamic symbol table, sorted.
own_dynamic_symbols() {
  readelf --dyn-syms -W "$1" | awk '$7 != "UND" && $4 != "SECTION" && $8 != "" && NR > 3 {print $8}' |
    sort -u
}

# Checks the object's NEEDED entries: a glibc build (the tests' host builds)
# may name libc.so.6 and its dynamic loader, an Android build libc.so,
# libm.so and libdl.so. Leaves them in `needed`, and in `c_library_note` what
# the glibc check found ("" for another C library).
check_needs_only_libc() {
  local lib=$1 allowed n
  mapfile -t needed < <(readelf -d -W "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
  # (Not grep -q on a pipe: under pipefail, its early exit can fail the
  # pipe's writer and the test with it.)
  if [[ " ${needed[*]} " == *" libc.so.6 "* ]]; then
    allowed='^(libc\.so\.6|ld-linux[-a-z0-9_.]*\.so\.[0-9]+)$'
  else
    allowed='^(libc\.so|libm\.so|libdl\.so)$'
  fi
  for n in "${needed[@]}"; do
    [[ "$n" =~ $allowed ]] || fail "needs $n (allowed: the C library only; all: ${needed[*]})"
  done
  c_library_note=""
  if [[ " ${needed[*]} " == *" libc.so.6 "* ]]; then
    # A glibc build runs on servers with glibc 2.25 and later.
    c_library_note=$("$(dirname "${BASH_SOURCE[0]}")/../check/check_glibc.sh" 2.25 "$lib") ||
      fail "needs glibc newer than 2.25"
    c_library_note="; ${c_library_note#"$lib: "}"
  fi
}

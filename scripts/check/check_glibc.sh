#!/usr/bin/env bash
# Checks that ELF files need no glibc symbol version newer than MAX: the
# newest GLIBC_x.y among the versions their dynamic symbols ask for. A file
# with no dynamic symbols (a static executable) needs none.
# Usage: check_glibc.sh MAX FILE...   (MAX such as 2.25, or none)
set -euo pipefail
max=$1
shift
# Whether version $1 is at most $2.
at_most() { [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -1)" = "$2" ]; }
status=0
for f in "$@"; do
  newest=$(objdump -T "$f" 2>/dev/null | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' |
    sort -uV | tail -1 || true)
  if [ -z "$newest" ]; then
    echo "$f: needs no glibc symbol version"
  elif [ "$max" != none ] && at_most "$newest" "$max"; then
    echo "$f: newest glibc symbol version $newest (at most $max)"
  else
    echo "check_glibc.sh: $f needs GLIBC_$newest (wanted: at most $max):" >&2
    objdump -T "$f" | grep "GLIBC_$newest" >&2
    status=1
  fi
done
exit "$status"

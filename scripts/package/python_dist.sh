#!/usr/bin/env bash
# Builds the Python package's sdist and its one wheel, for every CPython from
# 3.10 on (abi3), into OUTDIR with Debian's python3 and no network:
#   OUTDIR/hlqvr-VERSION.tar.gz
#   OUTDIR/hlqvr-VERSION-cp310-abi3-manylinux_2_25_x86_64.whl
# and prints their paths. The wheel is built from the sdist, as an installer
# would build it, by the package's own build backend (the standard library
# and the C and C++ compilers, nothing else). Two runs from the same commit
# give the same bytes: time stamps are SOURCE_DATE_EPOCH's (the last commit's
# time where unset), the sdist's tar has sorted names, fixed owners and modes
# and a gzip header without a time, and the wheel is built in a temporary
# folder whose name the files do not keep.
# Usage: python_dist.sh OUTDIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: python_dist.sh OUTDIR" >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
python=/usr/bin/python3
# The oldest glibc the extension runs on: getrandom (2.25) is the newest
# symbol it needs. The tests check the extension against this tag.
platform=manylinux_2_25_x86_64
if [ "$(uname -m)" != x86_64 ]; then
  echo "python_dist.sh: the wheel is built for x86_64, not $(uname -m)" >&2
  exit 2
fi
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) || {
    echo "python_dist.sh: set SOURCE_DATE_EPOCH (not a git checkout: $root)" >&2
    exit 2
  }
fi
export SOURCE_DATE_EPOCH PYTHONDONTWRITEBYTECODE=1
umask 022
mkdir -p "$1"
out=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The package's build backend (python/build_backend), called as a PEP 517
# front end calls it, in the folder it builds from; its output is shown only
# if it fails. It writes the sdist's members in order with one time, owner
# and mode, and the wheel's with SOURCE_DATE_EPOCH's time.
backend() {
  local folder=$1
  shift
  (cd "$folder" && "$python" -c '
import json, sys
sys.path.insert(0, "build_backend")
import hlqvr_build
print(getattr(hlqvr_build, sys.argv[1])(sys.argv[2], *map(json.loads, sys.argv[3:])))
' "$@") >"$tmp/log" 2>&1 || { cat "$tmp/log" >&2; return 1; }
  tail -1 "$tmp/log"
}

# The sdist, from the checkout.
name=$(backend "$root/python" build_sdist "$tmp")
version=${name#hlqvr-}
version=${version%.tar.gz}
cp "$tmp/$name" "$out/$name"

# The wheel, from the sdist, as an installer would build it.
mkdir "$tmp/unpacked"
tar -xzf "$out/$name" -C "$tmp/unpacked"
rm -f "$out"/hlqvr-"$version"-*.whl
wheel=$(backend "$tmp/unpacked/hlqvr-$version" build_wheel "$out" "{\"platform\": \"$platform\"}")
echo "$out/$name"
echo "$out/$wheel"

#!/usr/bin/env bash
# Builds the Python package's sdist and its one wheel, for every CPython from
# 3.10 on (abi3), into OUTDIR with Debian's python3 and no network:
#   OUTDIR/hlqvr-VERSION.tar.gz
#   OUTDIR/hlqvr-VERSION-cp310-abi3-manylinux_2_25_x86_64.whl
# and prints their paths. The wheel is built from the sdist, as an installer
# would build it. Two runs from the same commit give the same bytes: time
# stamps are SOURCE_DATE_EPOCH's (the last commit's time where unset), the
# sdist's tar is written again with sorted names, fixed owners and modes and
# a gzip header without a time, and everything is built in a temporary
# folder whose name the files do not keep.
# Usage: python_dist.sh OUTDIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: python_dist.sh OUTDIR" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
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

# The package's folder, without what earlier builds left in it, beside the
# parts of the project its setup.py takes into the sdist.
mkdir "$tmp/project"
cp -R "$root/python" "$tmp/project/python"
rm -rf "$tmp/project/python/build" "$tmp/project/python/dist"
find "$tmp/project/python" \( -name '*.egg-info' -o -name __pycache__ \) -prune \
  -exec rm -rf {} +
for part in src include tools tests cmake LICENSE CMakeLists.txt; do
  ln -s "$root/$part" "$tmp/project/$part"
done

# setup.py's output, shown only if it fails.
quietly() {
  "$@" >"$tmp/log" 2>&1 || { cat "$tmp/log" >&2; return 1; }
}
(cd "$tmp/project/python" &&
  quietly "$python" setup.py egg_info --egg-base "$tmp" sdist --dist-dir "$tmp/sdist")
built=("$tmp"/sdist/hlqvr-*.tar.gz)
name=$(basename "${built[0]}")
version=${name#hlqvr-}
version=${version%.tar.gz}

# The sdist again: sorted names, the same time, owner and modes for every
# member, and no time or name in the gzip header.
"$python" - "${built[0]}" "$out/$name" "$SOURCE_DATE_EPOCH" <<'EOF'
import gzip
import io
import sys
import tarfile

source, target, mtime = sys.argv[1], sys.argv[2], int(sys.argv[3])
with tarfile.open(source) as t:
    members = [(m, t.extractfile(m).read() if m.isfile() else None) for m in t.getmembers()]
tar = io.BytesIO()
with tarfile.open(fileobj=tar, mode="w", format=tarfile.PAX_FORMAT) as t:
    for m, data in sorted(members, key=lambda member: member[0].name):
        m.mtime, m.uid, m.gid, m.uname, m.gname, m.pax_headers = mtime, 0, 0, "", "", {}
        m.mode = 0o755 if m.isdir() or m.mode & 0o111 else 0o644
        t.addfile(m, io.BytesIO(data) if data is not None else None)
with open(target, "wb") as f, gzip.GzipFile("", "wb", 9, f, mtime=0) as z:
    z.write(tar.getvalue())
EOF

# The wheel, from the sdist. Its zip takes its times from SOURCE_DATE_EPOCH
# and its names in order.
mkdir "$tmp/unpacked"
tar -xzf "$out/$name" -C "$tmp/unpacked"
rm -f "$out"/hlqvr-"$version"-*.whl
(cd "$tmp/unpacked/hlqvr-$version" &&
  quietly "$python" setup.py bdist_wheel --plat-name "$platform" --dist-dir "$out")
echo "$out/$name"
echo "$out/hlqvr-$version-cp310-abi3-$platform.whl"

#!/usr/bin/env bash
# The Python package against the core (1 M envelopes of 64-byte texts: the
# batch open and single calls, each as a fraction of envelope_decode's
# one-thread rate), and the Dask pipeline with 4 worker processes against 1
# (8 files of 1 M envelopes each).
# Usage: bench_python.sh [COUNT]   (envelopes per file; default 1000000)
set -euo pipefail
cd "$(dirname "$0")/../.."
count=${1:-1000000}
source scripts/lib/common.sh
prepare
build_preset x86_64 hlqvr_core hlqvr_tool hlqvr_decode_file
build=$PWD/build/x86_64
venv=$build/python-venv
[ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$venv"
HLQVR_BUILD_DIR=$build "$venv/bin/python" -m pip install --quiet --no-index \
  ./python
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/files"
for f in 1 2 3 4 5 6 7 8; do
  awk -v n="$count" -v f="$f" 'BEGIN { for (i = 0; i < n; i++) printf "file %d text %051d\n", f, i }' |
    "$build/tools/hlqvr" seal >"$work/files/envelopes$f.txt"
done
cp "$work/files/envelopes1.txt" "$work/envelopes"
core=$("$build/bench/hlqvr_decode_file" "$work/envelopes" | sed -n 's/.*: \([0-9]*\) envelopes\/s$/\1/p')
"$venv/bin/python" bench/python/bench_python.py "$work/envelopes" "$core" "$work/files"

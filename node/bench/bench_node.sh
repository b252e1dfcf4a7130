#!/usr/bin/env bash
# The Node.js package's openMany on 1 M envelopes of 64-byte texts, with
# libuv's pool at 1, 2 and 4 threads, against the C API's hlqvr_open on one
# thread in a C loop (node/bench/open_loop.c) over the same file; and, on
# the main thread, open one call at a time and node:crypto doing the same
# work (node/bench/bench_open_many.js).
# Usage: bench_node.sh [COUNT]   (envelopes; default 1000000)
# HLQVR_BUILD_DIR: an x86_64 build tree that has libhlqvr_core.a and the
# tool (default: build/x86_64, configured and built here).
set -euo pipefail
cd "$(dirname "$0")/../.."
count=${1:-1000000}
source scripts/lib/common.sh
prepare
if [ -n "${HLQVR_BUILD_DIR:-}" ]; then
  build=$(realpath "$HLQVR_BUILD_DIR")
else
  build_preset x86_64 hlqvr_core hlqvr_tool
  build=$PWD/build/x86_64
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

awk -v n="$count" 'BEGIN { for (i = 0; i < n; i++) printf "text %059d\n", i }' |
  "$build/tools/hlqvr" seal >"$work/envelopes"
cc -std=c11 -O2 -Wall -Wextra -Werror -Iinclude node/bench/open_loop.c "$build/libhlqvr_core.a" -o "$work/open_loop"
"$work/open_loop" "$work/envelopes" | tee "$work/core"
core=$(sed -n 's/.*: \([0-9]*\) envelopes\/s$/\1/p' "$work/core")

bash node/fetch_headers.sh
node node/build.js >/dev/null
bench=node/bench/bench_open_many.js
for threads in 1 2 4; do
  UV_THREADPOOL_SIZE=$threads node "$bench" "$work/envelopes" "$core" openMany openMany10k
done
node "$bench" "$work/envelopes" "$core" open crypto

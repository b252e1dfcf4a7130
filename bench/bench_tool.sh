#!/usr/bin/env bash
# The hlqvr tool's throughput against the core's: a file of 8 M envelopes of
# 64-byte texts (1.2 GB, so that a run of eight jobs lasts a quarter of a
# second, of which starting is a small share), opened by envelope_decode in
# memory on one thread (the yardstick), and by `hlqvr open` with --jobs 1, 2,
# 4 and 8 (best of five runs each, output to /dev/null). Prints the ratios
# the goals name, what the host gives as many copies of the yardstick side
# by side, then the peak memory (resident set) of opening at least 1.4 GB of
# envelopes from a pipe, which must stay bounded: the tool streams.
# Usage: bench_tool.sh [COUNT]   (default 8000000)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-8000000}
source scripts/lib/common.sh
prepare
build_preset x86_64 hlqvr_tool hlqvr_decode_file
tool=build/x86_64/tools/hlqvr
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

awk -v n="$count" 'BEGIN { for (i = 0; i < n; i++) printf "text %058d\n", i }' >"$work/texts"
"$tool" seal -f "$work/texts" >"$work/envelopes"

best_of_5() {  # seconds of the fastest of five runs of the command
  local best=999999 t0 t1 t
  for _ in 1 2 3 4 5; do
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
    best=$(awk -v a="$best" -v b="$t" 'BEGIN { print (b < a) ? b : a }')
  done
  echo "$best"
}

core=$(build/x86_64/bench/hlqvr_decode_file "$work/envelopes" | sed -n 's/.*: \([0-9]*\) envelopes\/s$/\1/p')
echo "core envelope_decode, 1 thread: $core envelopes/s"
declare -A rate
for jobs in 1 2 4 8; do
  s=$(best_of_5 "$tool" open --jobs "$jobs" -f "$work/envelopes")
  rate[$jobs]=$(awk -v n="$count" -v s="$s" 'BEGIN { printf "%.0f", n / s }')
  echo "hlqvr open --jobs $jobs: ${s} s, ${rate[$jobs]} envelopes/s"
done
awk -v t="${rate[1]}" -v c="$core" 'BEGIN { printf "one thread / core: %.2f (goal >= 0.5)\n", t / c }'
for jobs in 2 4 8; do
  awk -v j="$jobs" -v r="${rate[$jobs]}" -v t="${rate[1]}" \
    'BEGIN { printf "--jobs %d / (%d x one thread): %.2f (goal >= 0.7)\n", j, j, r / (j * t) }'
done
echo "cores: $(nproc)"
# What the host gives N copies of the yardstick side by side, each its own
# process with nothing shared: the scaling no number of jobs can pass.
for jobs in 2 4 8; do
  for ((i = 0; i < jobs; i++)); do
    build/x86_64/bench/hlqvr_decode_file "$work/envelopes" >"$work/side.$i" &
  done
  wait
  cat "$work"/side.* | sed -n 's/.*: \([0-9]*\) envelopes\/s$/\1/p' |
    awk -v j="$jobs" -v c="$core" '{ s += $1 } END { printf "core, %d processes side by side: %.2f of one alone each\n", j, s / (j * c) }'
  rm -f "$work"/side.*
done
# At least 1.4 GB through a pipe, whatever the count.
copies=$(((1400000000 + $(stat -c %s "$work/envelopes") - 1) / $(stat -c %s "$work/envelopes")))
for jobs in 1 8; do
  rss=$( { /usr/bin/time -f '%M' sh -c \
    "for i in \$(seq $copies); do cat '$work/envelopes'; done | '$tool' open --jobs $jobs >/dev/null"; } 2>&1 | tail -1)
  echo "hlqvr open --jobs $jobs of $((copies * $(stat -c %s "$work/envelopes") / 1000000)) MB from a pipe: peak RSS $rss KB"
done

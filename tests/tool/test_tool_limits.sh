#!/usr/bin/env bash
# The hlqvr command-line tool at its limits, end to end: lines longer than
# the longest item, and memory running out. Each takes gibibytes, and memory
# limits (ulimit -v) hold only for the tool run as it is, so this runs only
# where the tool runs natively and unsanitized; it holds one of the host's
# memory slots, as the GiB-sized unit tests do (tests/support/memory_slot.h).
# Usage: test_tool_limits.sh [RUNNER...] TOOL, with HLQVR_PROJECT_VERSION the
# project's version (ctest sets it); exit status 77 where it cannot run, which
# CTest shows as skipped.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/tool/tool_test_lib.sh
source "$here/tool_test_lib.sh"
if [ "$native" != 1 ]; then
  echo "skipped: the tool does not run natively and unsanitized here"
  exit 77
fi

# One of max(1, MemTotal / 4 GiB - 1) slots: a lock on a file under /tmp,
# waited for until one comes free, and let go with the process.
hold_memory_slot() {
  local slots i fd
  slots=$(awk '/^MemTotal:/ { n = int($2 / 4194304) - 1; print (n > 1 ? n : 1) }' /proc/meminfo)
  for (( ; ; )); do
    for ((i = 0; i < ${slots:-1}; i++)); do
      exec {fd}<>"/tmp/hlqvr-memory-slot-$i" || return 0
      flock -n "$fd" && return 0
      exec {fd}>&-
    done
    sleep 0.2
  done
}
hold_memory_slot

# Lines longer than the longest item (the library's limits, from its header):
# refused as they pass it, their rest read past and not kept, and the run
# goes on. A line of the longest text is 1.5 GiB, so this runs only where
# the memory is there.
longest_text=$(sed -n 's/^#define HLQVR_MAX_TEXT_BYTES \([0-9]*\)u$/\1/p' "$here/../../include/hlqvr/hlqvr.h")
available=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo 2>/dev/null || echo 0)
if [ -n "$longest_text" ] && [ "${available:-0}" -ge 6 ]; then
  # The lines after it are answered before the input ends, as any line is.
  (
    ulimit -v 3145728 # one and a half such lines, not two
    {
      echo first
      head -c $((longest_text + 8388608)) /dev/zero
      printf '\n\xff\nlast\r\n'
      for _ in $(seq 600); do
        [ "$(wc -l <"$work/out")" -ge 4 ] && break
        sleep 0.1
      done
      wc -l <"$work/out" >"$work/answered"
    } | "${tool[@]}" seal --json -j 2
  ) >"$work/out" 2>"$work/err"
  expect "a text line too long: exit" 1 "$?"
  expect "... refused in its place" "{\"ok\":false,\"error\":\"longer than the longest text ($longest_text bytes)\",\"file\":\"<stdin>\",\"line\":2}" "$(sed -n 2p "$work/out")"
  expect "... the run goes on" "first last" "$(sed -n '1p;4p' "$work/out" | sed 's/^{"ok":true,"envelope":"\(.*\)"}$/\1/' | hlqvr open | tr '\n' ' ' | sed 's/ $//')"
  expect "... as the lines arrive" 4 "$(cat "$work/answered")"
  printf 'hlqvr: <stdin>:%s\n' "2: longer than the longest text ($longest_text bytes)" "3: text not well-formed UTF-8" >"$work/want"
  cp "$work/err" "$work/got"
  check "... and the lines after it keep their numbers"
  # One byte past the longest with its line feed read with it: it is kept,
  # and refused among the lines of its batch (those of the range it begins
  # in, which is read on to its end), which are worked around it.
  # Its zeros are a hole in the file: the same bytes, none of them written.
  echo first >"$work/long.txt"
  truncate -s $((6 + longest_text + 1)) "$work/long.txt"
  printf '\n\xff\nlast\r\n' >>"$work/long.txt"
  (ulimit -v 3145728 && "${tool[@]}" seal -j 1 -f "$work/long.txt") >"$work/out" 2>"$work/err"
  expect "a text line too long within a batch" "1|first|||last" "$?|$(hlqvr open <"$work/out" 2>/dev/null | paste -sd'|')"
  printf 'hlqvr: %s\n' "$work/long.txt:2: longer than the longest text ($longest_text bytes)" "$work/long.txt:3: text not well-formed UTF-8" >"$work/want"
  cp "$work/err" "$work/got"
  check "... its messages"
  rm -f "$work/long.txt"
  # One that the input's end ends, just past the longest; the run goes on
  # with the next input.
  (
    ulimit -v 3145728
    head -c $((longest_text + 2)) /dev/zero | "${tool[@]}" seal -j 1 - two
  ) >"$work/out" 2>"$work/err"
  expect "a text line too long at the end" "1 hlqvr: <stdin>:1: longer than the longest text ($longest_text bytes)||two" "$? $(cat "$work/err")|$(sed -n 1p "$work/out")|$(sed -n 2p "$work/out" | hlqvr open)"
fi
# Memory that runs out (a line of zeros that never ends, under a limit):
# one message and exit 2, never an abort.
for jobs in 1 4; do
  (ulimit -v 1048576 && "${tool[@]}" open -j "$jobs" < <(head -c 1200000000 /dev/zero)) >"$work/out" 2>"$work/err"
  expect "out of memory, $jobs jobs" "2 hlqvr: out of memory" "$? $(cat "$work/out" "$work/err")"
done
# Where the library runs out of memory on an item (a 125 MB text: room to
# read it, not to seal it as well), that item fails, the run goes on, and
# the exit status is 2, whatever follows it: a bad line and a good one in
# the same batch, an argument in the next.
{
  head -c 125000000 /dev/zero | tr '\0' a
  printf '\n\xff\ntwo\n'
} >"$work/large.txt"
(ulimit -v 250000 && "${tool[@]}" seal -j 1 -f "$work/large.txt" three) >"$work/out" 2>"$work/err"
status=$?
printf 'hlqvr: %s\n' "$work/large.txt:1: out of memory" "$work/large.txt:2: text not well-formed UTF-8" >"$work/want"
cp "$work/err" "$work/got"
check "the library out of memory: messages"
expect "... exit 2, and the run goes on" "2||two three" "$status|$(sed -n 1,2p "$work/out" | tr -d '\n')|$(sed -n '3,$p' "$work/out" | hlqvr open | paste -sd' ')"
rm -f "$work/large.txt"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

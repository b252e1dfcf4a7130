#!/usr/bin/env bash
# Everything: installs what is missing, then runs every workflow preset of
# CMakePresets.json (configure, build, test): the Linux (glibc) builds of each
# ABI, the Android builds of each ABI, a clang + libc++ host build, the
# sanitizer builds and the libFuzzer build, side by side under a job budget;
# then the checks preset, whose tests read what those built and installed
# (tests/checks: the demo in a fresh clone, lint, the release's artefacts as
# users install them). Every test is a CTest test of one of the presets.
#
# Each preset's output is shown whole when it ends; a summary of the presets,
# and of the checks one by one, closes the output; the exit status is 1 if
# any preset failed.
#
# The budget: on N cores, at most N / 2 presets at once (one where N < 4),
# each building and running its tests with 2N / that many jobs, so that a
# preset waiting on one long test leaves its share to the others.
# HLQVR_TEST_SLOTS sets the number of presets at once.
set -uo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/common.sh
prepare || exit 1

# The variants: every workflow preset, in CMakePresets.json's order (the
# longest first), the checks last.
mapfile -t presets < <(cmake --list-presets=workflow | sed -n 's/^ *"\([^"]*\)".*/\1/p' |
  grep -vx checks)
if [ "${#presets[@]}" -eq 0 ]; then
  echo "test.sh: cmake --list-presets=workflow lists no presets" >&2
  exit 1
fi
cores=$(nproc)
slots=${HLQVR_TEST_SLOTS:-$((cores >= 4 ? cores / 2 : 1))}
jobs=$(((2 * cores + slots - 1) / slots))
logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
summary=()
failures=0
started=$(date +%s)
echo "== $cores cores: ${#presets[@]} presets, $slots at a time, $jobs jobs each; then the checks"

# cache_value PRESET VARIABLE: a variable of the configured preset's build
# cache (the presets build in build/<preset>), "" where it has none.
cache_value() {
  sed -n "s/^$2:[A-Z]*=//p" "build/$1/CMakeCache.txt" 2>/dev/null
}

# run_preset PRESET JOBS: configures, builds and tests the preset, its
# output in its log.
run_preset() {
  local preset=$1 jobs=$2
  {
    cmake --preset "$preset" &&
      cmake --build --preset "$preset" -j "$jobs" &&
      ctest --preset "$preset" -j "$jobs"
  } >"$logs/$preset.log" 2>&1
}

# finish PRESET STATUS SECONDS: shows the preset's log and notes how it went.
finish() {
  local preset=$1 status=$2 seconds=$3 abi runs result=passed
  abi=$(cache_value "$preset" HLQVR_ABI)
  if [ "$preset" = checks ]; then
    runs="after the others"
  elif [ -n "$abi" ]; then
    runs="$abi code runs $(scripts/emulation/run_abi.sh --mode "$abi")"
  else
    runs="does not configure"
  fi
  echo "== $preset ($runs)"
  cat "$logs/$preset.log"
  if [ "$status" -ne 0 ]; then
    result=FAILED
    failures=$((failures + 1))
  fi
  summary+=("$(printf '%-58s %-6s %4ds' "$preset: build and test ($runs)" "$result" "$seconds")")
}

declare -A preset_of=() begin_of=()
next=0
while [ "$next" -lt "${#presets[@]}" ] || [ "${#preset_of[@]}" -gt 0 ]; do
  if [ "$next" -lt "${#presets[@]}" ] && [ "${#preset_of[@]}" -lt "$slots" ]; then
    preset=${presets[$next]}
    next=$((next + 1))
    run_preset "$preset" "$jobs" &
    preset_of[$!]=$preset
    begin_of[$preset]=$(date +%s)
    continue
  fi
  wait -n -p done_pid
  status=$?
  preset=${preset_of[$done_pid]}
  unset "preset_of[$done_pid]"
  finish "$preset" "$status" $(($(date +%s) - ${begin_of[$preset]}))
done

# The checks, all cores theirs: each check's time joins the summary.
begin=$(date +%s)
run_preset checks "$cores"
finish checks $? $(($(date +%s) - begin))
while IFS='|' read -r name result seconds; do
  summary+=("$(printf '  %-56s %-6s %4ds' "$name" "$result" "$seconds")")
done < <(sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) [ .*]*\([A-Za-z][A-Za-z ]*[A-Za-z]\) *\([0-9]*\)\.[0-9]* sec$/\1|\2|\3/p' \
  "$logs/checks.log")

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
total=$(($(date +%s) - started))
if [ "$failures" -ne 0 ]; then
  echo "$failures preset(s) FAILED ($total s)"
  exit 1
fi
echo "all presets passed ($total s)"

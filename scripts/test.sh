#!/usr/bin/env bash
# Everything: installs what is missing, then runs every workflow preset of
# CMakePresets.json (configure, build, test): the Linux (glibc) builds of each
# ABI, the Android builds of each ABI, a clang + libc++ host build, the
# sanitizer builds and the libFuzzer build, side by side under a job budget;
# and the checks preset, whose tests read what some of those built and
# installed (tests/checks: the demo in a fresh clone, lint, the release's
# artefacts as users install them). Every test is a CTest test of one of the
# presets.
#
# Each preset's output is shown whole when it ends; a summary of the presets,
# and of the checks one by one, closes the output; the exit status is 1 if
# any preset failed.
#
# The budget: on N cores, at most 3N / 4 presets at once (one where N < 4),
# each building and running its tests with 2N / that many jobs, so that a
# preset waiting on one long test leaves its share to the others.
# HLQVR_TEST_SLOTS sets the number of presets at once. The checks start, with
# all cores' jobs and beside the presets still running, as soon as the
# presets whose trees they read are built (and their libraries installed
# into dist/), while those presets' own tests run on; the check that every
# preset's tests have a label, which reads every tree, runs once all are
# done. Those builds and the checks are the longest chain, so the other
# presets run at a lower priority (nice 10): they take what CPU the chain
# leaves.
set -uo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/common.sh
prepare || exit 1

# The variants: every workflow preset, in CMakePresets.json's order (the
# longest first, and those the checks read before the short rest), the checks
# apart.
mapfile -t presets < <(cmake --list-presets=workflow | sed -n 's/^ *"\([^"]*\)".*/\1/p' |
  grep -vx checks)
if [ "${#presets[@]}" -eq 0 ]; then
  echo "test.sh: cmake --list-presets=workflow lists no presets" >&2
  exit 1
fi
# The trees the checks read: the host's build and the Linux arm64 one (the
# release, the jar, the Node.js package's tool), the ARM builds' compile
# commands (lint), and the Android builds (the release's archive); and the
# 32-bit x86 one, which the demo's fresh clone builds again (from the
# compiler cache, once this one is built).
checks_read=(x86_64 linux-x86 linux-arm64 linux-armhf android-x86 android-x86_64
  android-arm64-v8a android-armeabi-v7a)
# listed WORD [ITEM...]: whether WORD is one of the items.
listed() {
  local word=$1 item
  shift
  for item; do
    [ "$item" != "$word" ] || return 0
  done
  return 1
}
for preset in "${checks_read[@]}"; do
  listed "$preset" "${presets[@]}" || {
    echo "test.sh: the checks read build/$preset, which no workflow preset makes" >&2
    exit 1
  }
done
# A compiler cache for this run's builds, in the build folder: the demo's
# fresh clone (build/checks/demo-clone) builds what the presets' trees built,
# with the same flags. Paths in the project are taken relative to the folder
# a compiler runs in (base_dir), so that the same layout in the clone gives
# the same key; the system's headers keep theirs. Depend mode: no second
# preprocessor pass on a miss. (The second of the release's two runs
# compiles without it: tests/packaging/check_release.sh.)
if [ -d /usr/lib/ccache ] && command -v ccache >/dev/null; then
  export PATH=/usr/lib/ccache:$PATH CCACHE_DIR=$PWD/build/ccache CCACHE_BASEDIR=$PWD CCACHE_DEPEND=1
fi
cores=$(nproc)
slots=${HLQVR_TEST_SLOTS:-$((cores >= 4 ? cores * 3 / 4 : 1))}
jobs=$(((2 * cores + slots - 1) / slots))
logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
summary=()
failures=0
started=$(date +%s)
echo "== $cores cores: ${#presets[@]} presets, $slots at a time, $jobs jobs each; the checks" \
  "once ${checks_read[*]} are built"

# cache_value PRESET VARIABLE: a variable of the configured preset's build
# cache (the presets build in build/<preset>), "" where it has none.
cache_value() {
  sed -n "s/^$2:[A-Z]*=//p" "build/$1/CMakeCache.txt" 2>/dev/null
}

# run_preset STEP PRESET JOBS [LOG [CTEST_ARG...]]: the preset's STEP (all:
# configure, build and test; build: configure, build and install its
# libraries into dist/, which is all the checks read of it; tests: the rest),
# running its tests the arguments select, its output in its log (by default
# the preset's name); in the background, at a lower priority unless the checks
# read its tree or it is theirs.
run_preset() {
  local step=$1 preset=$2 jobs=$3 log=${4:-$2}
  shift $(($# < 4 ? $# : 4))
  if [ "$preset" != checks ] && ! listed "$preset" "${checks_read[@]}"; then
    renice -n 10 -p "$BASHPID" >/dev/null
  fi
  if [ "$step" != tests ]; then
    {
      cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs"
    } >"$logs/$log.log" 2>&1 || return
    if [ "$step" = build ]; then
      ctest --preset "$preset" -R '^install_dist$' --no-tests=ignore -Q >>"$logs/$log.log" 2>&1
      return
    fi
  fi
  ctest --preset "$preset" -j "$jobs" "$@" >>"$logs/$log.log" 2>&1
}

# finish PRESET STATUS SECONDS [LOG]: shows the preset's log and notes how it
# went.
finish() {
  local preset=$1 status=$2 seconds=$3 log=${4:-$1} abi runs result=passed
  abi=$(cache_value "$preset" HLQVR_ABI)
  if [ "$log" = labels ]; then
    runs="the labels, after every preset"
  elif [ "$preset" = checks ]; then
    runs="once ${checks_read[*]} are built"
  elif [ -n "$abi" ]; then
    runs="$abi code runs $(scripts/emulation/run_abi.sh --mode "$abi")"
  else
    runs="does not configure"
  fi
  echo "== $preset ($runs)"
  cat "$logs/$log.log"
  # A preset that ends well has run its tests: CTest's summary of them is
  # in its log, once.
  if [ "$status" -eq 0 ] && [ "$(grep -Ec '^[0-9]+% tests passed, [0-9]+ tests? failed out of [1-9][0-9]*$' \
    "$logs/$log.log")" != 1 ]; then
    echo "test.sh: $preset: its log does not hold one summary of its tests"
    status=1
  fi
  if [ "$status" -ne 0 ]; then
    result=FAILED
    failures=$((failures + 1))
  fi
  summary+=("$(printf '%-58s %-6s %4ds' "$preset: build and test ($runs)" "$result" "$seconds")")
}

# checks_may_start: whether the checks have not started and every preset
# they read has been built (or has failed: a failed one fails its checks too).
# Those presets run their tests beside the checks.
declare -A built=()
checks_may_start() {
  local preset
  [ -z "${begin_of[checks]:-}" ] || return 1
  for preset in "${checks_read[@]}"; do
    [ -n "${built[$preset]:-}" ] || return 1
  done
}

declare -A preset_of=() step_of=() begin_of=()
next=0
while [ "$next" -lt "${#presets[@]}" ] || [ "${#preset_of[@]}" -gt 0 ] ||
  [ -z "${begin_of[checks]:-}" ]; do
  if checks_may_start; then
    run_preset all checks "$cores" checks -LE '^labels$' &
    preset_of[$!]=checks
    step_of[$!]=all
    begin_of[checks]=$(date +%s)
    continue
  fi
  if [ "$next" -lt "${#presets[@]}" ] && [ "${#preset_of[@]}" -lt "$slots" ]; then
    preset=${presets[$next]}
    next=$((next + 1))
    step=all
    ! listed "$preset" "${checks_read[@]}" || step=build
    run_preset "$step" "$preset" "$jobs" &
    preset_of[$!]=$preset
    step_of[$!]=$step
    begin_of[$preset]=$(date +%s)
    continue
  fi
  wait -n -p done_pid
  status=$?
  preset=${preset_of[$done_pid]}
  step=${step_of[$done_pid]}
  unset "preset_of[$done_pid]" "step_of[$done_pid]"
  built[$preset]=1
  if [ "$step" = build ] && [ "$status" -eq 0 ]; then
    # Built: its tests go on in the same slot.
    run_preset tests "$preset" "$jobs" &
    preset_of[$!]=$preset
    step_of[$!]=tests
    continue
  fi
  finish "$preset" "$status" $(($(date +%s) - ${begin_of[$preset]}))
done

# Every preset's tests have a label: it reads every tree, so it runs last.
begin=$(date +%s)
run_preset all checks "$cores" labels -L '^labels$'
finish checks $? $(($(date +%s) - begin)) labels
# Each check's time joins the summary.
while IFS='|' read -r name result seconds; do
  summary+=("$(printf '  %-56s %-6s %4ds' "$name" "$result" "$seconds")")
done < <(cat "$logs/checks.log" "$logs/labels.log" |
  sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) [ .*]*\([A-Za-z][A-Za-z ]*[A-Za-z]\) *\([0-9]*\)\.[0-9]* sec$/\1|\2|\3/p')

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
total=$(($(date +%s) - started))
if [ "$failures" -ne 0 ]; then
  echo "$failures preset(s) FAILED ($total s)"
  exit 1
fi
echo "all presets passed ($total s)"

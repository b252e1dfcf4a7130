#!/usr/bin/env bash
# Everything: installs what is missing, builds every variant (the four
# Android ABIs x86_64, x86, arm64-v8a and armeabi-v7a; a clang + libc++ host
# build; x86_64 and x86 under ASan + UBSan; the libFuzzer build) and runs all
# their tests, the bounded fuzz runs included (each variant's workflow preset
# in CMakePresets.json configures, builds and tests it), then checks
# formatting and lint. The release variants also install the libraries into dist/lib/<abi>/, and the x86_64 one
# the tool and the C library into dist/. Code the host cannot run natively
# runs under qemu-user (scripts/run_abi.sh); where the host runs i386 code
# natively, the 32-bit sanitizer tests and JUnit suite run once more under
# qemu-i386, so that neither way of running them goes untested.
#
# Every step runs whatever failed before it; a summary of the steps closes
# the output, and the exit status is 1 if any failed.
set -uo pipefail
cd "$(dirname "$0")/.."

source scripts/common.sh
prepare || exit 1

presets=(x86_64 x86 arm64-v8a armeabi-v7a clang-libcxx asan asan-x86 fuzz)
summary=()
failures=0
started=$(date +%s)

# step NAME COMMAND...: runs the command and notes how it went.
step() {
  local name=$1 begin result
  shift
  echo "== $name"
  begin=$(date +%s)
  if "$@"; then
    result=passed
  else
    result=FAILED
    failures=$((failures + 1))
  fi
  summary+=("$(printf '%-58s %-6s %4ds' "$name" "$result" $(($(date +%s) - begin)))")
  [ "$result" = passed ]
}

abi_of() {
  case "$1" in
    *x86) echo x86 ;;
    arm64-v8a | armeabi-v7a) echo "$1" ;;
    *) echo x86_64 ;;
  esac
}

# The README's first command as a newcomer runs it: the demo in a fresh
# clone of the commit under test (HEAD; changes not committed are not in
# it), with nothing built there before, so that a target the demo forgets to
# build cannot hide behind a tree where the tests built it.
demo_from_fresh_clone() {
  local clone=build/demo-clone
  rm -rf "$clone"
  git clone --quiet --no-hardlinks . "$clone" &&
    (cd "$clone" && bash scripts/demo.sh)
}
step "demo (scripts/demo.sh in a fresh clone of HEAD)" demo_from_fresh_clone

# Each variant's workflow preset: configure, build, and run its tests.
passed=()
for preset in "${presets[@]}"; do
  abi=$(abi_of "$preset")
  if step "$preset: build and test ($abi code runs $(scripts/run_abi.sh --mode "$abi"))" \
    cmake --workflow --preset "$preset"; then
    passed+=("$preset")
  fi
done

# After the builds, so that the ARM-only sources are checked with the ARM
# builds' compile commands.
step "lint (clang-format, clang-tidy)" bash scripts/lint.sh

# The emulated path on a host that runs i386 code natively.
if [ "$(scripts/run_abi.sh --mode x86)" = native ]; then
  for preset in asan-x86 x86; do
    [[ " ${passed[*]} " == *" $preset "* ]] || continue
    filter=()
    [ "$preset" = x86 ] && filter=(-R '^junit_x86$')
    step "test $preset again (x86 code runs emulated)" \
      env HLQVR_EMULATE=1 ctest --preset "$preset" "${filter[@]}"
  done
fi

step "Android archive (structure only, from the libraries above)" bash scripts/test_aar.sh

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
total=$(($(date +%s) - started))
if [ "$failures" -ne 0 ]; then
  echo "$failures step(s) FAILED ($total s)"
  exit 1
fi
echo "all steps passed ($total s)"

#!/usr/bin/env bash
# Everything: installs what is missing, builds every variant (each workflow
# preset of CMakePresets.json: the Linux (glibc) builds of each ABI, the
# Android builds of each ABI, a clang + libc++ host build, the sanitizer
# builds, the libFuzzer build) and runs all their tests, the bounded fuzz
# runs included (the workflow preset configures, builds and tests it), then
# checks formatting and lint. The Linux release variants also install the
# libraries into dist/lib/<abi>/, and the host's one the tool and the C
# library into dist/; the Android ones into dist/android/lib/<abi>/. Code the host cannot run natively runs under
# qemu-user (scripts/run_abi.sh); where the host runs natively the code of an
# ABI that is not its own and that qemu-user can run (cmake/abis.tsv), that
# ABI's sanitizer tests and JUnit suite run once more emulated, so that
# neither way of running them goes untested.
#
# Every step runs whatever failed before it; a summary of the steps closes
# the output, and the exit status is 1 if any failed.
set -uo pipefail
cd "$(dirname "$0")/.."

source scripts/common.sh
prepare || exit 1

# The variants: every workflow preset, in CMakePresets.json's order.
mapfile -t presets < <(cmake --list-presets=workflow | sed -n 's/^ *"\([^"]*\)".*/\1/p')
if [ "${#presets[@]}" -eq 0 ]; then
  echo "test.sh: cmake --list-presets=workflow lists no presets" >&2
  exit 1
fi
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

# cache_value PRESET VARIABLE: a variable of the configured preset's build
# cache (the presets build in build/<preset>), "" where it has none.
cache_value() {
  sed -n "s/^$2:[A-Z]*=//p" "build/$1/CMakeCache.txt" 2>/dev/null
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

# Each variant's workflow preset: configure, build, and run its tests. The
# variant's ABI is what its configured build says (HLQVR_ABI in its cache).
passed=()
declare -A abi_of=()
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null 2>&1
  abi=$(cache_value "$preset" HLQVR_ABI)
  abi_of[$preset]=$abi
  if [ -n "$abi" ]; then
    runs="$abi code runs $(scripts/run_abi.sh --mode "$abi")"
  else
    runs="does not configure"
  fi
  if step "$preset: build and test ($runs)" cmake --workflow --preset "$preset"; then
    passed+=("$preset")
  fi
done

# After the builds, so that the ARM-only sources are checked with the ARM
# builds' compile commands.
step "lint (clang-format, clang-tidy)" bash scripts/lint.sh

# The emulated path of each variant whose ABI is not the host's but runs
# natively here, where qemu-user can run it too (a qemu in cmake/abis.tsv):
# a sanitizer build's tests all, a release build's JUnit suite (its other
# tests, the GiB-sized inputs among them, take too long emulated).
host=$(abi_host)
for preset in "${passed[@]}"; do
  abi=${abi_of[$preset]}
  if [ "$abi" = "$host" ] || [ -z "$(abi_get "$abi" qemu)" ] ||
    [ "$(scripts/run_abi.sh --mode "$abi")" != native ]; then
    continue
  fi
  case "$(cache_value "$preset" CMAKE_BUILD_TYPE)" in
    Sanitize) filter=() ;;
    Release) filter=(-R '^junit_') ;;
    *) continue ;;
  esac
  step "test $preset again ($abi code runs emulated)" \
    env HLQVR_EMULATE=1 ctest --preset "$preset" "${filter[@]}"
done

step "Android archive (from the Android libraries above)" bash scripts/test_aar.sh
step "release (scripts/release.sh twice, lintian, packages installed)" \
  bash tests/packaging/check_release.sh
step "README examples (run against dist/release, installed)" bash tests/readme/run_examples.sh
step "Node.js package (build, node --test, pack, install offline)" bash node/run_tests.sh
step "server jar (packing, JDK 17 and 24+, arm64 JVM)" bash scripts/test_jar.sh

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
total=$(($(date +%s) - started))
if [ "$failures" -ne 0 ]; then
  echo "$failures step(s) FAILED ($total s)"
  exit 1
fi
echo "all steps passed ($total s)"

# shellcheck shell=bash
# Sourced by the tool's end-to-end tests, with the test's arguments as
# [RUNNER...] TOOL: the tool's command line (tool, and hlqvr to run it), a
# scratch folder (work, removed on exit), the checks and their counts, and
# whether the tool runs as it is (native).
version=${HLQVR_PROJECT_VERSION:?the project version, as ctest passes it}
tool=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

check() {  # NAME: compares $work/got with $work/want
  if cmp -s "$work/got" "$work/want"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $1"
    diff "$work/want" "$work/got" | head -10
  fi
}
expect() {  # NAME WANT GOT
  printf '%s\n' "$2" >"$work/want"
  printf '%s\n' "$3" >"$work/got"
  check "$1"
}
hlqvr() { "${tool[@]}" "$@"; }
# Memory limits (ulimit -v) hold only for the tool run as it is: not under
# an emulator, nor with the sanitizers, which reserve terabytes up front.
native=1
if [ "${#tool[@]}" -gt 1 ] || grep -qa __asan_init "${tool[-1]}"; then
  native=0
fi

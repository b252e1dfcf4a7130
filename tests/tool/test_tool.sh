#!/usr/bin/env bash
# The hlqvr command-line tool, end to end: the fixtures sealed by the JVM
# (both forms) and by the tool open to their texts, output stays in input
# order on several threads, every failure names its file and line and sets
# the exit status, JSON Lines and raw bytes, and the usage conventions.
# Usage: test_tool.sh [RUNNER...] TOOL   (RUNNER: an emulator prefix, if any)
set -uo pipefail
tool=("$@")
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/../fixtures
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

# Fixtures: HotSpot's surrogate pairs, a device's four-byte sequences, the tool.
for f in hotspot device tool; do
  for jobs in 1 4; do
    hlqvr open --jobs "$jobs" -f "$fixtures/$f.txt" >"$work/got" 2>"$work/err"
    cp "$fixtures/texts.txt" "$work/want"
    check "open $f.txt, $jobs jobs"
  done
done

# Round trip and order: 3000 lines through seal and open on 4 threads.
seq 1 3000 | sed 's/^/line /' >"$work/want"
hlqvr seal -j 4 <"$work/want" | hlqvr open -j 4 - >"$work/got"
check "3000 lines in order"
hlqvr seal -f "$fixtures/texts.txt" | hlqvr open >"$work/got"
cp "$fixtures/texts.txt" "$work/want"
check "texts sealed and opened"

# A bad line: an empty output line in its place, a message naming file and
# line, exit 1, and the run goes on.
env1=$(hlqvr seal one)
env3=$(hlqvr seal three)
printf '%s\nQVR$41notanenvelope\n%s\n' "$env1" "$env3" >"$work/mixed.txt"
hlqvr open -f "$work/mixed.txt" >"$work/out" 2>"$work/err"
expect "exit 1 on a bad line" 1 "$?"
expect "bad line keeps its place" "$(printf 'one\n\nthree')" "$(cat "$work/out")"
expect "message names file and line" "hlqvr: $work/mixed.txt:2: not an envelope" "$(cat "$work/err")"
printf 'ok\n\xff\xfe\n' | hlqvr seal >/dev/null 2>"$work/err"
expect "seal: not UTF-8" "hlqvr: <stdin>:2: text not well-formed UTF-8" "$(cat "$work/err")"
hlqvr open "$env1" nope >/dev/null 2>"$work/err"
expect "arguments are numbered" "hlqvr: argument 2: not an envelope" "$(cat "$work/err")"

# Texts a line cannot carry: refused in plain output, escaped in JSON, and
# given as bytes with --raw.
ctl=$(printf 'a\001b' | hlqvr seal)
hlqvr open "$ctl" >"$work/got" 2>"$work/err"
expect "control character refused" "1 hlqvr: argument 1: the text holds the control character U+0001, which a line cannot carry (--json escapes it)" "$? $(cat "$work/err")"
expect "control character in JSON" '{"ok":true,"text":"a\u0001b"}' "$(hlqvr open --json "$ctl")"
lone=$(hlqvr seal --raw 6c6f6e65eda080)
hlqvr open "$lone" >/dev/null 2>"$work/err"
expect "lone surrogate refused" "hlqvr: argument 1: text holds a lone surrogate, which UTF-8 cannot carry (--raw gives its bytes)" "$(cat "$work/err")"
expect "raw bytes" "6c6f6e65eda080" "$(hlqvr open --raw "$lone")"
expect "JSON failure" '{"ok":false,"error":"not an envelope"}' "$(hlqvr open --json nope 2>/dev/null)"
expect "JSON quotes" '{"ok":true,"text":"say \"hi\" \\ bye"}' "$(hlqvr open --json "$(hlqvr seal 'say "hi" \ bye')")"

# Inspect reports without failing, damaged envelopes included.
line4=$(sed -n 4p "$fixtures/hotspot.txt")
hlqvr inspect "$line4" "${line4:0:30}${line4:31}" "QVR\$2Xshort but long enough for the check" >"$work/out"
expect "inspect exits 0" 0 "$?"
grep -q 'body=43 decrypt=32 within-limits=yes last-byte=.* padding=cut-fill text-bytes=.* text=ok opens=ok$' <(sed -n 1p "$work/out")
expect "inspect: whole envelope" 0 "$?"
grep -q 'within-limits=no opens=outside-limits$' <(sed -n 2p "$work/out")
expect "inspect: body cut short" 0 "$?"
expect "inspect: not an envelope" "envelope=no opens=not-an-envelope" "$(sed -n 3p "$work/out")"
hlqvr inspect --json "$line4" | grep -q '^{"ok":true,"envelope":true,"filler_count":[4-7],.*"opens":"ok"}$'
expect "inspect: JSON" 0 "$?"

# Output that cannot be written: a message and exit 2, never a success,
# whatever the size of the output and the number of jobs.
if [ -w /dev/full ]; then
  seq 1 5 >"$work/small.txt"
  seq 1 20000 >"$work/big.txt"
  hlqvr seal -f "$work/small.txt" >"$work/small.env"
  hlqvr seal -f "$work/big.txt" >"$work/big.env"
  for c in "seal small.txt" "seal big.txt" "open small.env" "open big.env" "inspect big.env"; do
    read -r cmd input <<<"$c"
    for jobs in 1 4; do
      hlqvr "$cmd" -j "$jobs" -f "$work/$input" >/dev/full 2>"$work/err"
      expect "$cmd $input > /dev/full, $jobs jobs" "2 hlqvr: cannot write the output: No space left on device" "$? $(cat "$work/err")"
    done
  done
  hlqvr --help >/dev/full 2>/dev/null
  expect "--help > /dev/full" 2 "$?"
fi

# Usage conventions.
hlqvr >/dev/null 2>&1
expect "no command: exit 2" 2 "$?"
hlqvr open --bogus >/dev/null 2>&1
expect "unknown option: exit 2" 2 "$?"
hlqvr seal --jobs 0 x >/dev/null 2>&1
expect "bad --jobs: exit 2" 2 "$?"
hlqvr open -f "$work/missing.txt" >/dev/null 2>&1
expect "missing file: exit 2" 2 "$?"
hlqvr --help | grep -q '^usage: hlqvr seal|open|inspect'
expect "--help" 0 "$?"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

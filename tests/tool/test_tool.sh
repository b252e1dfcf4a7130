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

# Whatever a line carries into seal, open gives back on a line: tabs and
# other control characters among it.
printf 'a\tb\nc\001d\033[0m\ne\x7ff\n' >"$work/want"
hlqvr seal -f "$work/want" | hlqvr open >"$work/got"
check "control characters on a line come back"
# Texts that would break a line: refused in plain output, escaped in JSON;
# and a lone surrogate, given as bytes with --raw.
for row in 'a line feed|a line feed|610a62|a\u000ab' \
  'a carriage return|a carriage return|610d62|a\u000db' \
  'a carriage return at the end|a carriage return|61620d|ab\u000d'; do
  IFS='|' read -r label what hex json <<<"$row"
  env=$(hlqvr seal --raw "$hex")
  hlqvr open "$env" >/dev/null 2>"$work/err"
  expect "$label refused" "1 hlqvr: argument 1: the text holds $what, which a line cannot carry (--json escapes it)" "$? $(cat "$work/err")"
  expect "$label in JSON" "{\"ok\":true,\"text\":\"$json\"}" "$(hlqvr open --json "$env")"
done
lone=$(hlqvr seal --raw 6c6f6e65eda080)
hlqvr open "$lone" >/dev/null 2>"$work/err"
expect "lone surrogate refused" "hlqvr: argument 1: text holds a lone surrogate, which UTF-8 cannot carry (--raw gives its bytes)" "$(cat "$work/err")"
expect "raw bytes" "6c6f6e65eda080" "$(hlqvr open --raw "$lone")"
expect "JSON failure names the argument" '{"ok":false,"error":"not an envelope","argument":2}' "$(hlqvr open --json "$env1" nope 2>/dev/null | sed -n 2p)"
hlqvr open --json -f "$work/mixed.txt" 2>/dev/null | sed -n 2p >"$work/got"
printf '{"ok":false,"error":"not an envelope","file":"%s","line":2}\n' "$work/mixed.txt" >"$work/want"
check "JSON failure names file and line"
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

# "\r\n" ends a line as "\n" does; the last line needs no end.
printf '%s\r\n%s' "$env1" "$env3" | hlqvr open >"$work/got"
printf 'one\nthree\n' >"$work/want"
check "CRLF line ends, and a last line without one"

# Line numbers run on across the batches a long file is read in.
seq 1 30000 | sed 's/^/text /' | hlqvr seal >"$work/long.env"
sed -i '25000s/^QVR/XVR/' "$work/long.env"
hlqvr open -j 4 -f "$work/long.env" >"$work/long.out" 2>"$work/err"
expect "a bad line deep in a long file" "1 hlqvr: $work/long.env:25000: not an envelope" "$? $(cat "$work/err")"
expect "... keeps its place" "30000 text 24999  text 25001 " "$(wc -l <"$work/long.out") $(sed -n '24999p;25000p;25001p' "$work/long.out" | tr '\n' ' ')"

# A line is answered as soon as it arrives on a pipe, before the input ends,
# with one job and with many.
mkfifo "$work/fifo"
for jobs in 1 4; do
  hlqvr seal -j "$jobs" <"$work/fifo" >"$work/stream" &
  pid=$!
  exec 3>"$work/fifo"
  echo hello >&3
  for _ in $(seq 600); do  # until the answer comes, at most a minute
    [ -s "$work/stream" ] && break
    sleep 0.1
  done
  first=$(wc -l <"$work/stream")
  echo world >&3
  exec 3>&-
  wait "$pid"
  expect "answered before the input ends, $jobs jobs" "1 then 2" "$first then $(wc -l <"$work/stream")"
done

# Command-line conventions: getopt_long's forms, inputs in the order given,
# --, --version, --quiet, and usage errors in one line with exit 2.
printf 'from the file\n' >"$work/order.txt"
hlqvr seal first -f "$work/order.txt" last | hlqvr open >"$work/got"
printf 'first\nfrom the file\nlast\n' >"$work/want"
check "inputs in command-line order"
for form in "-j8" "--jobs=8" "-j 8" "--jobs 8"; do
  # shellcheck disable=SC2086
  hlqvr open $form --file="$fixtures/tool.txt" >"$work/got"
  cp "$fixtures/texts.txt" "$work/want"
  check "options as $form and --file=F"
done
expect "-- makes items of what follows" "-x --json" "$(hlqvr seal -- -x --json - </dev/null | hlqvr open -f - | tr '\n' ' ' | sed 's/ $//')"
expect "--version" "hlqvr 1.0.0" "$(hlqvr --version)"
expect "--version after a command" "hlqvr 1.0.0" "$(hlqvr open --version)"
expect "--quiet" "hello" "$(hlqvr seal -q hello | hlqvr open --quiet)"
for c in ":no command" "open --bogus:unknown option '--bogus'" "open -x:unknown option '-x'" \
  "seal --jobs 0 x:--jobs wants a number from 1 to 1024, not '0'" "seal -j:option '-j' wants a value" \
  "inspect --raw x:--raw is for seal and open" "frob:unknown command 'frob'"; do
  IFS=: read -r args message <<<"$c"
  # shellcheck disable=SC2086
  hlqvr $args >/dev/null 2>"$work/err" </dev/null
  expect "usage error: ${args:-none}" "2 1 hlqvr: ${message:-no command} (hlqvr --help shows the usage)" "$? $(wc -l <"$work/err") $(cat "$work/err")"
done
hlqvr open -f "$work/missing.txt" >/dev/null 2>"$work/err"
expect "missing file: exit 2" "2 hlqvr: cannot read $work/missing.txt: No such file or directory" "$? $(cat "$work/err")"
hlqvr --help | grep -q '^usage: hlqvr seal|open|inspect'
expect "--help" 0 "$?"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# The hlqvr command-line tool, end to end: the fixtures sealed by the JVM
# (both forms) and by the tool open to their texts, output stays in input
# order on several threads, every failure names its file and line and sets
# the exit status, JSON Lines and raw bytes, inspect's fields, unreadable
# inputs, the progress line on a terminal, and the usage conventions. Lines
# too long to be items and memory running out: test_tool_limits.sh.
# Usage: test_tool.sh [RUNNER...] TOOL   (RUNNER: an emulator prefix, if any),
# with HLQVR_PROJECT_VERSION the project's version (ctest sets it).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/tool/tool_test_lib.sh
source "$here/tool_test_lib.sh"
fixtures=$here/../fixtures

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
# A message longer than a short line's room, whole: a file name of 250 bytes.
long_name=$work/$(printf '%0250d' 0)
printf 'nope\n' >"$long_name"
hlqvr open -f "$long_name" >/dev/null 2>"$work/err"
expect "a long file name's message" "hlqvr: $long_name:1: not an envelope" "$(cat "$work/err")"
rm -f "$long_name"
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
# A lone surrogate; where a text has more than one fault, the first decides.
for row in '6c6f6e65eda080|text holds a lone surrogate, which UTF-8 cannot carry (--raw gives its bytes)' \
  'eda080ed|text holds a lone surrogate, which UTF-8 cannot carry (--raw gives its bytes)' \
  'ffeda080|text not well-formed'; do
  IFS='|' read -r hex message <<<"$row"
  hlqvr seal --raw "$hex" | hlqvr open >/dev/null 2>"$work/err"
  expect "open $hex" "1 hlqvr: <stdin>:1: $message" "$? $(cat "$work/err")"
done
lone=$(hlqvr seal --raw 6c6f6e65eda080)
expect "raw bytes" "6c6f6e65eda080" "$(hlqvr open --raw "$lone")"
expect "JSON failure names the argument" '{"ok":false,"error":"not an envelope","status":"not-an-envelope","argument":2}' "$(hlqvr open --json "$env1" nope 2>/dev/null | sed -n 2p)"
hlqvr open --json -f "$work/mixed.txt" 2>/dev/null | sed -n 2p >"$work/got"
printf '{"ok":false,"error":"not an envelope","status":"not-an-envelope","file":"%s","line":2}\n' "$work/mixed.txt" >"$work/want"
check "JSON failure names file and line"
# Each failure's JSON: "status" names the library's status where the library
# refused the item, and is absent where the tool did.
for row in 'seal|\xff|"error":"text not well-formed UTF-8","status":"text-not-well-formed"' \
  'seal||"error":"empty text","status":"empty-text"' \
  'seal --raw|00|"error":"text not well-formed","status":"text-not-well-formed"' \
  'seal --raw|6g|"error":"not hexadecimal bytes"' \
  'seal --raw|abc|"error":"not hexadecimal bytes"' \
  "open|$lone|\"error\":\"text holds a lone surrogate, which UTF-8 cannot carry (--raw gives its bytes)\",\"status\":\"lone-surrogate\""; do
  IFS='|' read -r cmd item fields <<<"$row"
  # shellcheck disable=SC2086
  expect "JSON failure: $cmd $item" "{\"ok\":false,$fields,\"argument\":1}" "$(hlqvr $cmd --json "$(printf '%b' "$item")" 2>/dev/null)"
done
expect "JSON quotes" '{"ok":true,"text":"say \"hi\" \\ bye"}' "$(hlqvr open --json "$(hlqvr seal 'say "hi" \ bye')")"
# JSON escapes the control characters, quotes and backslashes, and nothing
# else: the edges of the control range, DEL and UTF-8 go as they stand.
# (Bytes as the VM's form: c080 is U+0000.)
for row in '01|\\u0001' '09|\\u0009' '1f|\\u001f' '20| ' '7e|~' '7f|\x7f' '22|\\"' '5c|\\\\' \
  'c080|\\u0000' 'c3a9|\xc3\xa9' 'e282ac|\xe2\x82\xac' 'eda0bdedb880|\xf0\x9f\x98\x80' \
  '411f207e7f42|A\\u001f ~\x7fB'; do
  IFS='|' read -r hex json <<<"$row"
  printf '{"ok":true,"text":"%b"}\n' "$json" >"$work/want"
  hlqvr open --json "$(hlqvr seal --raw "$hex")" >"$work/got"
  check "JSON of $hex"
done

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
# inspect's words and fields, line by line, against the envelope read by
# hand: "QVR$" n "1" filler[n] reverse(iv)[16] body[B] key[16], and B body
# characters stand for floor(3B / 4) bytes. Line 4 of the fixtures is a
# 28-byte text in the VM's form, padded to 32 bytes with 4s.
reversed() { local s=$1 r='' i; for ((i = ${#s} - 1; i >= 0; i--)); do r+=${s:i:1}; done; printf '%s' "$r"; }
fields() {  # ENVELOPE N: the plain fields of an envelope read with filler count N
  local l=$1 n=$2 b=$((${#1} - 38 - $2))
  printf 'envelope=yes filler=%d iv=%s key=%s body=%d decrypt=%d' "$n" "$(reversed "${l:6+n:16}")" "${l: -16}" "$b" $((3 * b / 4))
}
cut=${line4:0:30}${line4:31}
nine=${line4:0:4}9${line4:5}
short=QVR\$01$(printf '%031d' 0)
{
  printf '%s\n' "$line4" "$cut" "$nine"
  printf '%s\0%s\n' "${line4:0:30}" "${line4:31}"   # a NUL inside
  printf '%s\xff%s\n' "${line4:0:25}" "${line4:26}"  # a byte not ASCII in the IV text
  printf 'QVR$\x801%s\n' "${line4:6}"                # a filler count below zero
  printf '%s\n' "$short" "${short:0:36}" "QVR\$52${line4:6}"
} >"$work/inspect.txt"
hlqvr inspect -f "$work/inspect.txt" >"$work/words"
expect "inspect exits 0 whatever it finds" 0 "$?"
{
  echo "$(fields "$line4" 5) within-limits=yes last-byte=4 padding=cut-fill text-bytes=28 text=ok opens=ok"
  echo "$(fields "$cut" 5) within-limits=no opens=outside-limits"
  echo "$(fields "$nine" 9) within-limits=no opens=outside-limits"
  echo "envelope=no opens=not-an-envelope"
  fields "${line4:0:25}x${line4:26}" 5 | sed 's/iv=q./iv=q\\xff/'
  echo " within-limits=yes last-byte=4 padding=cut-fill text-bytes=28 text=text-not-well-formed opens=text-not-well-formed"
  echo "envelope=yes filler=-176 fields=outside opens=outside-limits"
  echo "envelope=yes filler=0 fields=outside opens=outside-limits"
  echo "envelope=no opens=not-an-envelope"
  echo "envelope=no opens=not-an-envelope"
} >"$work/want"
mv "$work/words" "$work/got"
check "inspect's words"
hlqvr inspect --json -f "$work/inspect.txt" >"$work/got"
j_out='"within_limits":false,"last_byte":-1,"padding":"not-reached","text_length":0,"text":"ok"'
json_fields() {  # ENVELOPE N IV
  local l=$1 n=$2 b=$((${#1} - 38 - $2))
  printf '{"ok":true,"envelope":true,"filler_count":%d,"fields_inside":true,"iv_text":"%s","key_text":"%s","body_length":%d,"decrypt_length":%d,' "$n" "$3" "${l: -16}" "$b" $((3 * b / 4))
}
{
  json_fields "$line4" 5 "$(reversed "${line4:11:16}")"
  echo '"within_limits":true,"last_byte":4,"padding":"cut-fill","text_length":28,"text":"ok","opens":"ok"}'
  json_fields "$cut" 5 "$(reversed "${cut:11:16}")"
  echo "$j_out,\"opens\":\"outside-limits\"}"
  json_fields "$nine" 9 "$(reversed "${nine:15:16}")"
  echo "$j_out,\"opens\":\"outside-limits\"}"
  echo '{"ok":true,"envelope":false,"filler_count":0,"fields_inside":false,"iv_text":"","key_text":"","body_length":0,"decrypt_length":0,'"$j_out"',"opens":"not-an-envelope"}'
  json_fields "$line4" 5 "q\\\\xff$(reversed "${line4:11:14}")"
  echo '"within_limits":true,"last_byte":4,"padding":"cut-fill","text_length":28,"text":"text-not-well-formed","opens":"text-not-well-formed"}'
  echo '{"ok":true,"envelope":true,"filler_count":-176,"fields_inside":false,"iv_text":"","key_text":"","body_length":0,"decrypt_length":0,'"$j_out"',"opens":"outside-limits"}'
} >"$work/want"
sed -n 1,6p "$work/got" >"$work/got6" && mv "$work/got6" "$work/got"
check "inspect's JSON fields"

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

# "\r\n" ends a line as "\n" does; the last line needs no end, and a "\r"
# that ends it is its end.
printf 'one\nthree\n' >"$work/want"
printf '%s\r\n%s' "$env1" "$env3" | hlqvr open >"$work/got"
check "CRLF line ends, and a last line without one"
printf '%s\n%s\r' "$env1" "$env3" | hlqvr open >"$work/got"
check "a last line ending in a CR alone"
printf '%s\r\n\r\n%s\r\n' "$env1" "$env3" | hlqvr open >"$work/out" 2>"$work/err"
expect "an empty CRLF line is an empty item" "1 hlqvr: <stdin>:2: not an envelope|one||three" "$? $(cat "$work/err")|$(paste -sd'|' "$work/out")"

# --raw over lines: seal's hexadecimal lines, each decoded on its own (a bad
# one refused in its place, the lines after it worked), and open's bytes.
printf '6869\r\nzz\n\n00\n6C6f6e65eda080\n616\n616263' >"$work/raw.txt"
hlqvr seal --raw -f "$work/raw.txt" >"$work/raw.env" 2>"$work/err"
status=$?
printf 'hlqvr: %s\n' "$work/raw.txt:2: not hexadecimal bytes" "$work/raw.txt:3: empty text" "$work/raw.txt:4: text not well-formed" "$work/raw.txt:6: not hexadecimal bytes" >"$work/want"
cp "$work/err" "$work/got"
check "seal --raw lines"
hlqvr open --raw -f "$work/raw.env" >"$work/out" 2>/dev/null
expect "... exit 1, and open --raw lines" "1 1|6869||||6c6f6e65eda080||616263" "$status $?|$(paste -sd'|' "$work/out")"
hlqvr seal --raw --json -f "$work/raw.txt" 2>/dev/null | sed -n 2p >"$work/got"
printf '{"ok":false,"error":"not hexadecimal bytes","file":"%s","line":2}\n' "$work/raw.txt" >"$work/want"
check "... a JSON line for a line not hexadecimal"

# Line numbers run on across the batches a long file is read in.
seq 1 30000 | sed 's/^/text /' | hlqvr seal >"$work/long.env"
sed -i '25000s/^QVR/XVR/' "$work/long.env"
hlqvr open -j 4 -f "$work/long.env" >"$work/long.out" 2>"$work/err"
expect "a bad line deep in a long file" "1 hlqvr: $work/long.env:25000: not an envelope" "$? $(cat "$work/err")"
expect "... keeps its place" "30000 text 24999  text 25001 " "$(wc -l <"$work/long.out") $(sed -n '24999p;25000p;25001p' "$work/long.out" | tr '\n' ' ')"
hlqvr open --json -j 4 -f "$work/long.env" 2>/dev/null | sed -n '24999,25000p' >"$work/got"
printf '%s\n' '{"ok":true,"text":"text 24999"}' "{\"ok\":false,\"error\":\"not an envelope\",\"status\":\"not-an-envelope\",\"file\":\"$work/long.env\",\"line\":25000}" >"$work/want"
check "JSON: a bad line deep in a long file"

# A regular file is read by ranges, each worker finding the lines that begin
# in its own: what they give, in order, is what the same bytes give from a
# pipe, read in turn, with one job: each output and error line, its number
# under --json too, and the exit status; with 2 jobs, the file has more
# ranges than may be in flight at once. Standard input redirected from a
# regular file is read from where it stands.
awk '{ if (NR % 997 == 0) print "bad " NR; else if (NR % 13 == 0) print $0 "\r"; else print }' \
  "$work/long.env" >"$work/ranged.env"
printf 'QVR$unended' >>"$work/ranged.env"
checks() {  # NAME: compares $work/got with $work/want, then $work/got.err with $work/want.err
  check "$1"
  mv "$work/got.err" "$work/got"
  mv "$work/want.err" "$work/want"
  check "$1: error lines and exit status"
}
for json in "" --json; do
  hlqvr open $json -j 1 - < <(cat "$work/ranged.env") >"$work/piped" 2>"$work/piped.err"
  echo "exit $?" >>"$work/piped.err"
  for jobs in 2 8; do
    cp "$work/piped" "$work/want"
    cp "$work/piped.err" "$work/want.err"
    hlqvr open $json -j "$jobs" - <"$work/ranged.env" >"$work/got" 2>"$work/got.err"
    echo "exit $?" >>"$work/got.err"
    checks "a file read by ranges, $jobs jobs $json"
  done
done
hlqvr open --json - < <(tail -n +2 "$work/ranged.env") >"$work/want" 2>"$work/want.err"
echo "exit $?" >>"$work/want.err"
{
  read -r _
  hlqvr open --json -j 4 - >"$work/got" 2>"$work/got.err"
  echo "exit $?" >>"$work/got.err"
} <"$work/ranged.env"
checks "... from where standard input stands"
# A file of a whole number of the tool's ranges (256 KiB): its last line feed
# is its last range's, and no line follows it.
awk 'BEGIN { for (i = 0; i < 16384; i++) printf "text %058d\n", i }' >"$work/whole.txt"
hlqvr seal -j 4 -f "$work/whole.txt" >"$work/out" 2>"$work/err"
expect "a file of whole ranges" "0 16384" "$? $(wc -l <"$work/out")$(cat "$work/err")"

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

# On a terminal, the progress line: not before the run's first second, cleared
# before an error line, and its line ended when the run ends.
if [ -x /usr/bin/python3 ]; then
  expect "the progress line on a terminal" ok "$(/usr/bin/python3 "$here/progress_on_terminal.py" "${tool[@]}")"
else
  echo "skipped: the progress line on a terminal (no /usr/bin/python3 to drive one)"
fi

# Command-line conventions: getopt_long's forms, inputs in the order given,
# --, --version, --quiet, and usage errors in one line with exit 2.
printf 'from the file\n' >"$work/order.txt"
printf 'first\nfrom the file\nlast\n' >"$work/want"
for jobs in 1 4; do
  hlqvr seal -j "$jobs" first -f "$work/order.txt" last | hlqvr open >"$work/got"
  check "inputs in command-line order, $jobs jobs"
done
# --jobs: 1 to 1024, a whole number and nothing after it.
for row in '1|0' '1024|0' '0|2' '1025|2' '4x|2' '-1|2' '|2' ' 4|2' '99999999999999999999|2'; do
  IFS='|' read -r jobs want <<<"$row"
  hlqvr seal -q --jobs="$jobs" x >/dev/null 2>&1
  expect "--jobs=$jobs" "$want" "$?"
done
# The default: the CPUs the process may use (--verbose says how many).
if command -v taskset >/dev/null && cpus=$(taskset -c 0,1 nproc 2>/dev/null); then
  expect "jobs under taskset -c 0,1" "hlqvr: $cpus jobs" "$(taskset -c 0,1 "${tool[@]}" seal -v x 2>&1 >/dev/null)"
fi
expect "--verbose with --jobs" "hlqvr: 3 jobs" "$(hlqvr seal --verbose -j 3 x 2>&1 >/dev/null)"
expect "--verbose with one job" "hlqvr: 1 job" "$(hlqvr seal -v -j 1 x 2>&1 >/dev/null)"
for form in "-j8" "--jobs=8" "-j 8" "--jobs 8"; do
  # shellcheck disable=SC2086
  hlqvr open $form --file="$fixtures/tool.txt" >"$work/got"
  cp "$fixtures/texts.txt" "$work/want"
  check "options as $form and --file=F"
done
expect "-- makes items of what follows" "-x --json" "$(hlqvr seal -- -x --json - </dev/null | hlqvr open -f - | tr '\n' ' ' | sed 's/ $//')"
expect "--version" "hlqvr $version" "$(hlqvr --version)"
expect "--version after a command" "hlqvr $version" "$(hlqvr open --version)"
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

# An input that cannot be read (missing, a directory) is reported in its
# place, and the run goes on with the inputs after it; exit 2 at the end,
# whatever else failed.
printf '%s\n' "$env1" >"$work/good1.txt"
printf '%s\n' "$env3" >"$work/good2.txt"
for jobs in 1 4; do
  hlqvr open -j "$jobs" -f "$work/mixed.txt" -f "$work/missing.txt" -f "$work/good1.txt" "$work" -f "$work" "$env3" -f "$work/good2.txt" >"$work/out" 2>"$work/err"
  expect "unreadable inputs, $jobs jobs: exit" 2 "$?"
  expect "... the run goes on" "one  three one  three three" "$(tr '\n' ' ' <"$work/out" | sed 's/ $//')"
  printf 'hlqvr: %s\n' "$work/mixed.txt:2: not an envelope" "cannot read $work/missing.txt: No such file or directory" \
    "argument 1: not an envelope" "cannot read $work: Is a directory" >"$work/want"
  cp "$work/err" "$work/got"
  check "... each reported in its place, $jobs jobs"
done

# File names as messages show them: bytes that are not printable ASCII, and
# backslashes, as \xHH (JSON escapes the backslashes once more).
name=$work/$'a\tb\x01\\c\x7f\xc3\xa9 ~.txt'
shown=$work/'a\x09b\x01\x5cc\x7f\xc3\xa9 ~.txt'
printf 'nope\n' >"$name"
hlqvr open -f "$name" -f "$name.missing" >/dev/null 2>"$work/err"
printf '%s\n' "hlqvr: $shown:1: not an envelope" "hlqvr: cannot read $shown.missing: No such file or directory" >"$work/want"
cp "$work/err" "$work/got"
check "control bytes in a file name, plain"
hlqvr open --json -f "$name" >"$work/got" 2>/dev/null
printf '{"ok":false,"error":"not an envelope","status":"not-an-envelope","file":"%s","line":1}\n' "${shown//\\/\\\\}" >"$work/want"
check "control bytes in a file name, JSON"

# One file open at a time: 100 inputs under a limit of 16 open files.
files=()
for i in $(seq 100); do
  printf '%s\n' "$env1" >"$work/many$i.txt"
  files+=(-f "$work/many$i.txt")
done
for jobs in 1 4; do
  (ulimit -n 16 && "${tool[@]}" open -j "$jobs" "${files[@]}") >"$work/out" 2>"$work/err"
  expect "100 files under ulimit -n 16, $jobs jobs" "0 100 one" "$? $(wc -l <"$work/out") $(sort -u "$work/out" | tr '\n' ' ' | sed 's/ $//')"
done
help=$(hlqvr --help)
expect "--help: exit 0, its usage line" "0 1" "$? $(grep -c '^Usage: hlqvr seal|open|inspect' <<<"$help")"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

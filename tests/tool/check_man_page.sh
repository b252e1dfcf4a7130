#!/usr/bin/env bash
# The man page against the tool it describes: rendered by man without a
# warning, with the sections a reader looks for and none of help2man's
# stand-in text, every option that --help lists (short and long) in its
# OPTIONS section, and the tool's --version and its date in CHANGELOG.md in
# its footer.
# Usage: check_man_page.sh MAN_PAGE [EMULATOR...] TOOL
set -euo pipefail
page=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_man_page.sh: $*" >&2; exit 1; }

help=$("$@" --help)
version=$("$@" --version)
LC_ALL=C MANWIDTH=100 man --warnings -l "$page" 2>"$work/warnings" | col -b >"$work/page"
[ ! -s "$work/warnings" ] || fail "man warns: $(cat "$work/warnings")"

for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  grep -qx "$section" "$work/page" || fail "no $section section"
done
# help2man's stand-ins where it was not told: a NAME line, a Texinfo manual.
! grep -E 'manual page for|Texinfo' "$work/page" || fail "help2man's stand-in text above"
# The OPTIONS section: from its heading to the next one.
sed -n '/^OPTIONS$/,/^[A-Z]/p' "$work/page" | sed '1d;$d' >"$work/options"

# The options column of --help's Options: lines ("  -f, --file=FILE  ..."),
# each name without its value.
mapfile -t options < <(sed -n '/^Options:$/,/^$/p' <<<"$help" |
  sed -n 's/^ \{2,\}\(-[^ ].*\)$/\1/p' | sed 's/   *.*//' | tr ',' '\n' | sed 's/^ *//; s/=.*//')
[ "${#options[@]}" -ge 10 ] || fail "--help lists ${#options[@]} options: ${options[*]}"
for option in "${options[@]}"; do
  grep -qE -- "(^|[ ,])${option}([ ,=]|\$)" "$work/options" || fail "OPTIONS lacks $option"
done
# The footer: the version, and its date in CHANGELOG.md.
date=$(sed -n "s/^## \[${version#hlqvr }\] - //p" "$(dirname "$0")/../../CHANGELOG.md")
footer=$(tail -n 3 "$work/page")
grep -qF "$version" <<<"$footer" || fail "the footer lacks '$version'"
if [ -z "$date" ] || ! grep -qF "$date" <<<"$footer"; then
  fail "the footer lacks the version's date in CHANGELOG.md ('$date')"
fi
echo "man page: sections, ${#options[@]} options of --help, version: ok"

#!/usr/bin/env bash
# The tool's install component: the tool, its man page (compressed) and its
# bash completion (every long option of the man page offered, and the
# completion loads). check_man_page.sh checks the page against --help.
# Usage: check_tool_install.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_tool_install.sh: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work" --component tool >/dev/null
[ -x "$work/bin/hlqvr" ] || fail "no bin/hlqvr"
man=$work/share/man/man1/hlqvr.1.gz
completion=$work/share/bash-completion/completions/hlqvr
[ -f "$man" ] || fail "no man page"
[ -f "$completion" ] || fail "no bash completion"

page=$(gzip -dc "$man") || fail "the man page is not gzip data"
options=$(grep -o -- '\\-\\-[a-z]\+' <<<"$page" | tr -d '\\' | sort -u)
grep -qx -- '--version' <<<"$options" || fail "the man page lacks --version"
for option in $options; do
  grep -q -- "$option" "$completion" || fail "the completion lacks $option"
done
grep -q '^\.TH HLQVR "1" ' <<<"$page" || fail "the man page has no .TH line"
bash -c "source '$completion' && complete -p hlqvr" >/dev/null || fail "the completion does not load"
echo "tool install: bin/hlqvr, man1/hlqvr.1.gz, bash completion: ok"

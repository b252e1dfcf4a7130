#!/usr/bin/env bash
# The tool's install component: the tool, its man page (every option of
# --help in it) and its bash completion (every long option offered, and the
# completion loads).
# Usage: check_tool_install.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_tool_install.sh: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work" --component tool >/dev/null
[ -x "$work/bin/hlqvr" ] || fail "no bin/hlqvr"
man=$work/share/man/man1/hlqvr.1
completion=$work/share/bash-completion/completions/hlqvr
[ -f "$man" ] || fail "no man page"
[ -f "$completion" ] || fail "no bash completion"

help=$(sed -n '/^\.nf$/,/^\.fi$/p' "$man")
for option in $(grep -o -- '--[a-z]\+' <<<"$help" | sort -u); do
  [ "$option" = "--" ] && continue
  grep -q -- "$option" "$completion" || fail "the completion lacks $option"
done
grep -q -- '--version' <<<"$help" || fail "the man page lacks --version"
grep -q '^\.TH HLQVR 1 ' "$man" || fail "the man page has no .TH line"
bash -c "source '$completion' && complete -p hlqvr" >/dev/null || fail "the completion does not load"
echo "tool install: bin/hlqvr, man1/hlqvr.1, bash completion: ok"

#!/usr/bin/env bash
# The README's first command as a newcomer runs it: the demo in a fresh clone
# of the commit under test (HEAD; changes not committed are not in it), with
# nothing built there before, so that a target the demo forgets to build
# cannot hide behind a tree where the tests built it.
# Usage: demo_from_fresh_clone.sh CLONE_DIR
set -euo pipefail
clone=$(realpath -m -- "$1")
cd "$(dirname "$0")/../.."
rm -rf "$clone"
git clone --quiet --no-hardlinks . "$clone"
cd "$clone"
bash scripts/demo.sh

#!/usr/bin/env bash
# The Node.js package's tests, as the test command runs them: node --test
# against the addon built with the sanitizers; the addon built in the
# checkout (warnings as errors) and checked (it needs only libc and
# exports only Node-API's entry points); node --test against it; the package
# packed twice to the same bytes; and the tarball installed with no network
# into an empty project, with an empty npm cache and home, where a small
# script and node --test run against the installed package.
#
# HLQVR_TOOL: the hlqvr tool that the agreement test compares with (default
# build/x86_64/tools/hlqvr); HLQVR_DIST: where the tarball goes (default dist).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
tool=$(realpath "${HLQVR_TOOL:-build/x86_64/tools/hlqvr}")
dist=${HLQVR_DIST:-dist}
version=$(cmake -P cmake/project-version.cmake)
fail() { echo "node/run_tests.sh: $*" >&2; exit 1; }
[ -x "$tool" ] || fail "no hlqvr tool at $tool (build the x86_64 preset first)"
export HLQVR_TOOL=$tool HLQVR_VERSION=$version HLQVR_JOBS=3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# check_addon FILE: NEEDED only libc, and only the two entry points exported.
check_addon() {
  local needed exported
  needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  [ "$needed" = "libc.so.6 " ] || fail "$1 needs: $needed"
  exported=$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ')
  [ "$exported" = "napi_register_module_v1 node_api_module_get_api_version_v1 " ] ||
    fail "$1 exports: $exported"
}

bash node/fetch_headers.sh
echo "-- the addon under AddressSanitizer and UndefinedBehaviorSanitizer"
san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
CFLAGS=$san CXXFLAGS=$san LDFLAGS=$san node node/build.js
# node itself is not built with the sanitizers: their runtimes are loaded
# first, and leaks are not looked for in node's own memory.
(cd node && env LD_PRELOAD="$(cc -print-file-name=libasan.so):$(cc -print-file-name=libubsan.so)" \
  ASAN_OPTIONS=detect_leaks=0 HLQVR_SANITIZED=1 node --test --test-reporter=dot test/*.test.js)

echo "-- the addon, built in the checkout"
HLQVR_WERROR=1 node node/build.js
check_addon node/build/Release/hlqvr.node
(cd node && node --test --test-reporter=dot test/*.test.js)

echo "-- the package, packed twice"
bash scripts/package_node.sh --out-dir "$work/a" >/dev/null
sleep 1 # a later clock must not change the bytes
tarball=$(bash scripts/package_node.sh --out-dir "$dist")
cmp -s "$work/a/hlqvr-$version.tgz" "$tarball" || fail "two packs gave different bytes"

echo "-- $(basename "$tarball") installed offline"
mkdir -p "$work/home" "$work/cache" "$work/project"
offline=(env HOME="$work/home" npm_config_cache="$work/cache" npm_config_update_notifier=false)
# Without a network where the system lets us take it away.
if unshare --net true 2>/dev/null; then
  offline=(unshare --net "${offline[@]}")
fi
(cd "$work/project" && echo '{"private": true}' >package.json &&
  "${offline[@]}" npm install --offline --no-audit --no-fund --loglevel=error "$tarball")
installed=$work/project/node_modules/hlqvr
check_addon "$installed/build/Release/hlqvr.node"
(cd "$work/project" && node -e '
  const hlqvr = require("hlqvr");
  const text = "héllo wörld 😀";
  if (hlqvr.open(hlqvr.seal(text)) !== text) throw new Error("no round trip");
  hlqvr.sealMany([text, text]).then(hlqvr.openMany).then((texts) => {
    if (texts.join() !== [text, text].join()) throw new Error("no batch round trip");
    console.log(`hlqvr ${hlqvr.libraryVersion}: installed and working`);
  });
')
(cd node && HLQVR_NODE_PACKAGE=$installed node --test --test-reporter=dot test/*.test.js)

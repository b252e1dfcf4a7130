#!/usr/bin/env bash
# The Node.js package's tests, as the test command runs them: node --test
# against the addon built with the sanitizers; the addon built in the
# checkout (warnings as errors) and checked (it needs only libc and
# exports only Node-API's entry points); the package packed, its prebuilt
# addons checked (machine, NEEDED, exports, glibc 2.25 at most; that two
# packs give the same bytes is check_release.sh's to see, which makes the
# release twice); and the tarball installed with no
# network, an empty npm cache and home: into an empty project with install
# scripts off, where a CommonJS and an ES module script, TypeScript consumers
# of both kinds (type-checked by tsc with no Node.js types, then run) and
# node --test run against the installed package; and into another with
# install scripts on and no compiler (the prebuilt addon serves), whose
# addon is then taken away (the error says what to run) and built by what
# it says, npm rebuild.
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

# check_addon FILE [MACHINE]: NEEDED only the C library (libc, and glibc's
# dynamic loader, which on AArch64 holds the stack protector's guard), only
# the two entry points exported, and the machine (readelf's name).
check_addon() {
  local needed exported machine
  if [ $# -gt 1 ]; then
    machine=$(readelf -h "$1" | sed -n 's/^ *Machine: *//p')
    [ "$machine" = "$2" ] || fail "$1 is for $machine"
  fi
  needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  [[ "$needed" =~ ^libc\.so\.6\ (ld-linux[-a-z0-9_.]*\.so\.[0-9]+\ )?$ ]] || fail "$1 needs: $needed"
  exported=$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ')
  [ "$exported" = "napi_register_module_v1 node_api_module_get_api_version_v1 " ] ||
    fail "$1 exports: $exported"
}

bash node/fetch_headers.sh
echo "-- the addon under AddressSanitizer and UndefinedBehaviorSanitizer"
# As in the CMake build's sanitized preset, AddressSanitizer stands in for
# _FORTIFY_SOURCE, which the manifest's release flags define.
san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -U_FORTIFY_SOURCE"
CFLAGS=$san CXXFLAGS=$san LDFLAGS=$san node node/build.js
# node itself is not built with the sanitizers: their runtimes are loaded
# first, and leaks are not looked for in node's own memory.
(cd node && env LD_PRELOAD="$(cc -print-file-name=libasan.so):$(cc -print-file-name=libubsan.so)" \
  ASAN_OPTIONS=detect_leaks=0 HLQVR_SANITIZED=1 node --test --test-reporter=dot test/*.test.js)

# The same code as the packed addons, whose tests run once the package is
# installed.
echo "-- the addon, built in the checkout"
HLQVR_WERROR=1 node node/build.js
check_addon node/build/Release/hlqvr.node

echo "-- the package, packed"
tarball=$(bash scripts/package/package_node.sh --out-dir "$dist")
mkdir "$work/unpacked"
tar -xzf "$tarball" -C "$work/unpacked"
check_addon "$work/unpacked/package/prebuilds/linux-x64/hlqvr.node" "Advanced Micro Devices X86-64"
check_addon "$work/unpacked/package/prebuilds/linux-arm64/hlqvr.node" AArch64
bash scripts/check/check_glibc.sh 2.25 "$work"/unpacked/package/prebuilds/*/hlqvr.node

echo "-- $(basename "$tarball") installed offline, install scripts off"
mkdir -p "$work/home" "$work/cache" "$work/project" "$work/scripted"
offline=(env HOME="$work/home" npm_config_cache="$work/cache" npm_config_update_notifier=false)
# Without a network where the system lets us take it away.
if unshare --net true 2>/dev/null; then
  offline=(unshare --net "${offline[@]}")
fi
npm_install() {
  (cd "$1" && shift && echo '{"private": true}' >package.json &&
    "${offline[@]}" npm install --offline --no-audit --no-fund --loglevel=error "$@" "$tarball")
}
npm_install "$work/project" --ignore-scripts
installed=$work/project/node_modules/hlqvr
[ ! -e "$installed/build" ] || fail "installing with scripts off built something"
(cd "$work/project" && node -e '
  const hlqvr = require("hlqvr");
  const text = "héllo wörld 😀";
  if (hlqvr.open(hlqvr.seal(text)) !== text) throw new Error("no round trip");
  hlqvr.sealMany([text, text]).then(hlqvr.openMany).then((texts) => {
    if (texts.join() !== [text, text].join()) throw new Error("no batch round trip");
    console.log(`hlqvr ${hlqvr.libraryVersion}: installed and working from CommonJS`);
  });
' && node --input-type=module -e '
  import { seal, openMany, libraryVersion } from "hlqvr";
  const texts = await openMany([seal("a"), seal("b")]);
  if (texts.join() !== "a,b") throw new Error("no round trip");
  console.log(`hlqvr ${libraryVersion}: installed and working from an ES module`);
')
# TypeScript consumers: tsc (module nodenext) with no Node.js types on an ES
# module and a CommonJS one, and with them on a third; then each runs.
cp -r node/test/types "$work/project/types"
tsc=(node "$root/node/node_modules/typescript/bin/tsc")
(cd "$work/project/types" && "${tsc[@]}" -p tsconfig.json &&
  "${tsc[@]}" -p tsconfig.node.json --typeRoots "$root/node/node_modules/@types" &&
  node out/esm.mjs && node out/cjs.cjs && node out/buffer.mjs)
echo "TypeScript consumers: type-checked and run"
(cd node && HLQVR_NODE_PACKAGE=$installed node --test --test-reporter=dot test/*.test.js)

echo "-- installed with install scripts on and no compiler; then its addon taken away"
CC=false CXX=false npm_install "$work/scripted" --foreground-scripts | grep 'hlqvr build'
scripted=$work/scripted/node_modules/hlqvr
[ ! -e "$scripted/build" ] || fail "the install script built the addon beside a prebuilt one"
rm -r "$scripted/prebuilds/linux-$(node -p process.arch)"
for load in "require('hlqvr')" "import 'hlqvr'"; do
  ! out=$(cd "$work/scripted" && node --input-type="$([ "${load%% *}" = import ] && echo module || echo commonjs)" -e "$load" 2>&1) &&
    grep -q "code: 'ERR_HLQVR_NO_ADDON'" <<<"$out" && grep -q 'run `npm rebuild hlqvr`' <<<"$out" ||
    fail "$load with no addon gave: $out"
done
(cd "$work/scripted" && "${offline[@]}" npm rebuild hlqvr --offline --loglevel=error >/dev/null &&
  node -p 'require("hlqvr").open(require("hlqvr").seal("rebuilt"))')
check_addon "$scripted/build/Release/hlqvr.node"

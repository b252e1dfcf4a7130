#!/usr/bin/env bash
# Packs the Node.js package into OUT_DIR/hlqvr-<version>.tgz (default dist/),
# the version the project's (cmake/project-version.cmake). The tarball
# carries the addon prebuilt for linux-x64 and linux-arm64
# (prebuilds/linux-<arch>/hlqvr.node: stripped, glibc 2.25 at most, checked
# with scripts/check/check_glibc.sh), built from the staged package itself (the
# arm64 one with the cross compilers of cmake/abis.tsv), so that installing
# needs no compiler; and what `npm install` needs to build the addon where
# neither loads, with no network and no repository: node/ (the addon,
# index.js, index.mjs, their declarations, build.js), the C core's
# sources and build manifest (src/core_build.txt) with the headers under src/,
# include/, cmake/abis.tsv, LICENSE, the package's README, and the Node-API
# headers (node-api-headers, a bundled dependency, which `npm ci` takes from
# the registry into node/node_modules once, as node/package-lock.json pins
# it). npm pack gives every entry a fixed time, so the same inputs give the
# same bytes.
# Usage: package_node.sh [--out-dir DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

out_dir=dist
while [ $# -gt 0 ]; do
  case "$1" in
    --out-dir) out_dir=$2; shift ;;
    *) echo "usage: package_node.sh [--out-dir DIR]" >&2; exit 2 ;;
  esac
  shift
done
version=$(cmake -P cmake/project-version.cmake)
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)

# The locked Node-API headers, fetched only when node/node_modules lacks them.
bash node/fetch_headers.sh

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkg=$stage/hlqvr
mkdir -p "$pkg/src" "$pkg/node_modules"
cp node/package.json node/index.js node/index.mjs node/index.d.ts node/index.d.mts node/build.js \
  node/README.md "$pkg/"
cp -r node/addon "$pkg/addon"
cp -r node/node_modules/node-api-headers "$pkg/node_modules/"
cp -r include "$pkg/include"
cp LICENSE "$pkg/LICENSE"
cp cmake/abis.tsv "$pkg/abis.tsv"
cp src/core_build.txt "$pkg/src/"
awk '$1 == "source" { print $2 }' src/core_build.txt | while read -r source; do
  mkdir -p "$pkg/$(dirname "$source")"
  cp "$source" "$pkg/$source"
done
# The headers the core's sources include (the JNI binding's are not needed).
(cd src && find . -name '*.h' -not -path './jni/*') | while read -r header; do
  mkdir -p "$pkg/src/$(dirname "$header")"
  cp "src/$header" "$pkg/src/$header"
done
(cd "$pkg" && node -e '
  const fs = require("fs");
  const manifest = JSON.parse(fs.readFileSync("package.json", "utf8"));
  manifest.version = process.argv[1];
  fs.writeFileSync("package.json", JSON.stringify(manifest, null, 2) + "\n");
' "$version")

# The prebuilt addons, both at once, from the staged sources; then the
# objects are dropped.
pids=()
for arch in x64 arm64; do
  (cd "$pkg" && node build.js --target "linux-$arch" --out "prebuilds/linux-$arch/hlqvr.node" \
    >"$stage/build-$arch.log" 2>&1) &
  pids+=($!)
done
for i in 0 1; do
  if ! wait "${pids[$i]}"; then
    cat "$stage"/build-*.log >&2
    echo "package_node.sh: building the prebuilt addons failed" >&2
    exit 1
  fi
done
rm -rf "$pkg/build"
bash scripts/check/check_glibc.sh 2.25 "$pkg"/prebuilds/*/hlqvr.node >/dev/null

rm -f "$out_dir/hlqvr-$version.tgz"
(cd "$pkg" && npm pack --silent --pack-destination "$out_dir" >/dev/null)
[ -f "$out_dir/hlqvr-$version.tgz" ] || { echo "package_node.sh: npm pack made no hlqvr-$version.tgz" >&2; exit 1; }
echo "$out_dir/hlqvr-$version.tgz"

#!/usr/bin/env bash
# Makes the release's files in dist/release/ (OUT):
#   hlqvr_<v>_<arch>.deb, libhlqvr-c1_<v>_<arch>.deb, libhlqvr-dev_<v>_<arch>.deb
#       CPack's Debian packages (cmake/packaging.cmake), amd64 and arm64
#   hlqvr-<v>-linux-x86_64.tar.gz, hlqvr-<v>-linux-arm64.tar.gz
#       the same files under one folder: the static tool, the C library
#       (shared and static, header, CMake and pkg-config files), LICENSE
#   hlqvr-<v>.tar.gz, hlqvr-<v>-cp310-abi3-manylinux_*.whl
#       the Python package's sdist and wheel (scripts/python_dist.sh)
#   hlqvr-<v>.jar, hlqvr-<v>-sources.jar, hlqvr-<v>.pom
#       the server jar with the x86_64 and arm64 glibc JNI libraries, its
#       sources and its POM (scripts/package_jar.sh)
#   hlqvr-<v>.tgz
#       the Node.js package, as npm pack makes it (scripts/package_node.sh)
#   hlqvr-<v>.aar
#       the Android archive, only from NDK-built libraries (--ndk-libs)
#   RELEASE-NOTES.md   this version's section of CHANGELOG.md
#   SHA256SUMS         of every other file, for sha256sum -c
# Every time stamp is SOURCE_DATE_EPOCH (the commit's time unless set), so two
# runs from one commit give the same bytes.
#
# The x86_64 and arm64-v8a builds are the presets' trees under BUILD_ROOT
# (default build/), configured where missing and brought up to date (the
# packaged targets only), so after the test command's builds this adds
# packing, not building.
#
# Usage: release.sh [--ndk-libs DIR] [--out DIR] [--build-root DIR]
#   --ndk-libs DIR  NDK builds of libhlqvr.so as DIR/<abi>/libhlqvr.so, for
#                   the .aar (default: $HLQVR_NDK_LIBS; none: no .aar)
set -euo pipefail

# Folders given are taken from where the command runs; the defaults are in
# the project.
out=
build_root=
ndk_libs=${HLQVR_NDK_LIBS:-}
while [ $# -gt 0 ]; do
  case "$1" in
    --ndk-libs) ndk_libs=$2; shift ;;
    --out) out=$2; shift ;;
    --build-root) build_root=$2; shift ;;
    *) echo "usage: release.sh [--ndk-libs DIR] [--out DIR] [--build-root DIR]" >&2; exit 2 ;;
  esac
  shift
done
for dir in out build_root ndk_libs; do
  [ -z "${!dir}" ] || printf -v "$dir" '%s' "$(realpath -m -- "${!dir}")"
done
cd "$(dirname "$0")/.."
out=${out:-dist/release}
build_root=${build_root:-build}
fail() { echo "release.sh: $*" >&2; exit 1; }

[ -f scripts/python_dist.sh ] ||
  fail "scripts/python_dist.sh, which makes the Python wheel and sdist, is missing"
version=$(cmake -P cmake/project-version.cmake)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
    fail "not a git checkout: set SOURCE_DATE_EPOCH"
fi
export SOURCE_DATE_EPOCH
export LC_ALL=C TZ=UTC
umask 022

# This version's section of CHANGELOG.md.
notes=$(awk -v v="$version" '/^## / { inside = index($0, "## [" v "] - ") == 1 } inside' CHANGELOG.md)
[ -n "$notes" ] || fail "CHANGELOG.md has no section '## [$version] - YYYY-MM-DD'"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"

# quietly NAME COMMAND...: runs the command, showing its output only if it fails.
quietly() {
  local name=$1
  shift
  "$@" >"$work/$name.log" 2>&1 || { cat "$work/$name.log" >&2; fail "$name failed: $*"; }
}

for abi in x86_64 arm64-v8a; do
  tree=$build_root/$abi
  [ -f "$tree/CMakeCache.txt" ] || quietly "configure-$abi" cmake --preset "$abi" -B "$tree"
  quietly "build-$abi" cmake --build "$tree" --target hlqvr_tool hlqvr_c hlqvr_core hlqvr_man_page \
    hlqvr
  # The JNI library, for the server jar.
  quietly "install-jni-$abi" cmake --install "$tree" --prefix "$work/jni" --strip --component jni
  quietly "cpack-$abi" cpack --config "$tree/CPackConfig.cmake" -B "$work/deb-$abi"
  cp "$work/deb-$abi"/*.deb "$out/"

  case "$abi" in
    arm64-v8a) arch=arm64 ;;
    *) arch=$abi ;;
  esac
  name=hlqvr-$version-linux-$arch
  for component in tool lib dev license; do
    quietly "install-$abi" cmake --install "$tree" --prefix "$work/$name" --strip \
      --component "$component"
  done
  tar -C "$work" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --format=gnu -cf - "$name" | gzip -n -9 >"$out/$name.tar.gz"
done

quietly python bash scripts/python_dist.sh "$work/python"
cp "$work/python"/* "$out/"

quietly jar bash scripts/package_jar.sh --lib-dir "$work/jni/lib" --out-dir "$work/jar"
cp "$work/jar/hlqvr-$version.jar" "$work/jar/hlqvr-$version-sources.jar" \
  "$work/jar/maven/com/component/hlqvrutils/hlqvr/$version/hlqvr-$version.pom" "$out/"

quietly node bash scripts/package_node.sh --out-dir "$work/node"
cp "$work/node/hlqvr-$version.tgz" "$out/"

if [ -n "$ndk_libs" ]; then
  quietly aar bash scripts/package_aar.sh --lib-dir "$ndk_libs" --out "$out/hlqvr-$version.aar"
else
  echo "release.sh: no .aar: its libraries come from an NDK build (--ndk-libs DIR or" \
    "HLQVR_NDK_LIBS, with DIR/<abi>/libhlqvr.so); this machine's are glibc builds"
fi

printf '%s\n' "$notes" >"$out/RELEASE-NOTES.md"
(cd "$out" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | sort |
  xargs sha256sum -- >SHA256SUMS)
echo "release.sh: $(find "$out" -type f | wc -l) files in $out"

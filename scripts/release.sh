#!/usr/bin/env bash
# Makes the release's files in dist/release/ (OUT):
#   hlqvr_<v>_<arch>.deb, libhlqvr-c1_<v>_<arch>.deb, libhlqvr-dev_<v>_<arch>.deb
#       CPack's Debian packages (cmake/packaging.cmake), amd64 and arm64
#   hlqvr-<v>-linux-x86_64.tar.gz, hlqvr-<v>-linux-arm64.tar.gz
#       the same files under one folder: the static tool, the C library
#       (shared and static, header, CMake and pkg-config files), LICENSE
#   hlqvr-<v>.tar.gz, hlqvr-<v>-cp310-abi3-manylinux_*.whl
#       the Python package's sdist and wheel (scripts/package/python_dist.sh)
#   hlqvr-<v>.jar, hlqvr-<v>-sources.jar, hlqvr-<v>.pom, hlqvr-<v>-maven.zip
#       the server jar with the x86_64 and arm64 glibc JNI libraries, its
#       sources and its POM, and with its javadoc jar all as a Maven
#       repository (com/component/hlqvrutils/hlqvr/<v>/, sums and metadata)
#       to unpack into one (scripts/package/package_jar.sh)
#   hlqvr-<v>.tgz
#       the Node.js package, as npm pack makes it
#       (scripts/package/package_node.sh)
#   hlqvr-android-<v>.aar, hlqvr-android-<v>.pom, hlqvr-android-<v>-maven.zip
#       the Android archive with the four ABIs' Android builds of
#       libhlqvr.so, its POM, and both as a Maven repository
#       (com/component/hlqvrutils/hlqvr-android/<v>/, sums and metadata) to
#       unpack into one (scripts/package/package_aar.sh)
#   RELEASE-NOTES.md   this version's section of CHANGELOG.md
#   SHA256SUMS         of every other file, for sha256sum -c
# Every time stamp is SOURCE_DATE_EPOCH (the commit's time unless set), so two
# runs from one commit give the same bytes.
#
# The Linux builds of x86_64 and arm64-v8a (their presets are the ABIs'
# linux_preset in cmake/abis.tsv) and the Android builds of every ABI
# (android-<abi>) are the presets' trees under BUILD_ROOT (default build/),
# configured where missing and brought up to date (the packaged targets
# only), so after the test command's builds this adds packing, not building.
# A tree is built by one run at a time (a lock on its folder), so that two
# runs side by side only read it once it is up to date.
#
# Usage: release.sh [--out DIR] [--build-root DIR]
set -euo pipefail

# Folders given are taken from where the command runs; the defaults are in
# the project.
out=
build_root=
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out=$2; shift ;;
    --build-root) build_root=$2; shift ;;
    *) echo "usage: release.sh [--out DIR] [--build-root DIR]" >&2; exit 2 ;;
  esac
  shift
done
for dir in out build_root; do
  [ -z "${!dir}" ] || printf -v "$dir" '%s' "$(realpath -m -- "${!dir}")"
done
cd "$(dirname "$0")/.."
source scripts/lib/abis.sh
out=${out:-dist/release}
build_root=${build_root:-build}
fail() { echo "release.sh: $*" >&2; exit 1; }

[ -f scripts/package/python_dist.sh ] ||
  fail "scripts/package/python_dist.sh, which makes the Python wheel and sdist, is missing"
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
  preset=$(abi_get "$abi" linux_preset)
  tree=$build_root/$preset
  [ -f "$tree/CMakeCache.txt" ] || quietly "configure-$abi" cmake --preset "$preset" -B "$tree"
  quietly "build-$abi" flock "$tree" cmake --build "$tree" --target hlqvr_tool hlqvr_c hlqvr_core hlqvr_man_page \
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

quietly python bash scripts/package/python_dist.sh "$work/python"
cp "$work/python"/* "$out/"

quietly jar bash scripts/package/package_jar.sh --lib-dir "$work/jni/lib" --out-dir "$work/jar"
cp "$work/jar/hlqvr-$version.jar" "$work/jar/hlqvr-$version-sources.jar" \
  "$work/jar/maven/com/component/hlqvrutils/hlqvr/$version/hlqvr-$version.pom" \
  "$work/jar/hlqvr-$version-maven.zip" "$out/"

quietly node bash scripts/package/package_node.sh --out-dir "$work/node"
cp "$work/node/hlqvr-$version.tgz" "$out/"

# The Android libraries, for the archive: the android-<abi> presets build
# against Android's C library, and install to lib/<abi>/libhlqvr.so.
for abi in $(abi_names); do
  tree=$build_root/android-$abi
  [ -f "$tree/CMakeCache.txt" ] ||
    quietly "configure-android-$abi" cmake --preset "android-$abi" -B "$tree"
  quietly "build-android-$abi" flock "$tree" cmake --build "$tree" --target hlqvr
  quietly "install-android-$abi" cmake --install "$tree" --prefix "$work/android" --strip \
    --component jni
  quietly "check-android-$abi" bash scripts/check/check_android_library.sh \
    "$work/android/lib/$abi/libhlqvr.so" "$abi"
done
quietly aar bash scripts/package/package_aar.sh --lib-dir "$work/android/lib" --out-dir "$work/aar"
cp "$work/aar/hlqvr-android-$version.aar" "$work/aar/hlqvr-android-$version-maven.zip" \
  "$work/aar/maven/com/component/hlqvrutils/hlqvr-android/$version/hlqvr-android-$version.pom" \
  "$out/"

printf '%s\n' "$notes" >"$out/RELEASE-NOTES.md"
(cd "$out" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | sort |
  xargs sha256sum -- >SHA256SUMS)
echo "release.sh: $(find "$out" -type f | wc -l) files in $out"

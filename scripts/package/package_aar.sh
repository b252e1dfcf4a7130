#!/usr/bin/env bash
# Assembles the Android archive and its Maven repository, with javac, jar
# and zip only:
#   OUT/hlqvr-android-<version>.aar
#       AndroidManifest.xml      the package and its minSdkVersion
#       classes.jar              class D and its Loader (System.loadLibrary),
#                                compiled for Java 8 bytecode
#       jni/<abi>/libhlqvr.so    for every ABI of cmake/abis.tsv
#       proguard.txt             the consumer rule that keeps D and its natives
#       R.txt                    empty: the archive has no resources
#       LICENSE                  the project's license
#       THIRD-PARTY-NOTICES.txt  the licenses of what the libraries hold of
#                                Android's C library and libc++
#   OUT/maven/                   the archive and its POM as a Maven repository:
#                                com/component/hlqvrutils/hlqvr-android/<version>/,
#                                with .md5, .sha1, .sha256 and .sha512 of each
#                                file and maven-metadata.xml
#   OUT/hlqvr-android-<version>-maven.zip
#                                that artifact's folder of the repository, from
#                                its root (com/...), to unpack into one
# The same inputs give the same bytes: fixed timestamps (SOURCE_DATE_EPOCH
# where it is set), order and modes.
#
# The libraries are Android builds, LIB_DIR/<abi>/libhlqvr.so (default
# dist/android/lib, where the android-<abi> presets install them), each
# checked by scripts/check/check_android_library.sh. A library built against
# glibc, as the test builds in dist/lib are, would not load on a device: it is
# refused.
#
# Usage: package_aar.sh [--lib-dir DIR] [--out-dir DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/jdk.sh
source scripts/package/maven.sh

group=com.component.hlqvrutils
artifact=hlqvr-android
package=com.component.hlqvrutils.lib
package_dir=com/component/hlqvrutils/lib
min_sdk=21
notices=android/THIRD-PARTY-NOTICES.txt
mapfile -t abis < <(abi_names)

lib_dir=dist/android/lib
out_dir=dist
while [ $# -gt 0 ]; do
  case "$1" in
    --lib-dir) lib_dir=$2; shift ;;
    --out-dir) out_dir=$2; shift ;;
    *) echo "usage: package_aar.sh [--lib-dir DIR] [--out-dir DIR]" >&2; exit 2 ;;
  esac
  shift
done
fail() { echo "package_aar.sh: $*" >&2; exit 1; }

version=$(cmake -P cmake/project-version.cmake)
jdk=$(jdk_home)/bin

[ -f "$notices" ] || fail "missing $notices"
for abi in "${abis[@]}"; do
  lib=$lib_dir/$abi/libhlqvr.so
  [ -f "$lib" ] || fail "missing $lib (the android-$abi preset installs it)"
  if grep -q -e 'NEEDED.*\[libc\.so\.6\]' -e '@GLIBC_' <<<"$(readelf -d --dyn-syms -W "$lib")"; then
    fail "$lib is a glibc build, not an Android one (build it with the android-$abi preset)"
  fi
  bash scripts/check/check_android_library.sh "$lib" "$abi" >/dev/null ||
    fail "$lib does not pass scripts/check/check_android_library.sh"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/aar
mkdir -p "$root" "$work/classes"

"$jdk/javac" --release 8 -Xlint:all,-options -Werror -encoding UTF-8 -d "$work/classes" \
  "java/src/main/$package_dir/D.java" "java/src/main/$package_dir/Loader.java"
"$jdk/jar" --create --date="$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)" --no-manifest \
  --file "$root/classes.jar" -C "$work/classes" .

cat >"$root/AndroidManifest.xml" <<EOF
<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android"
    package="$package">
    <uses-sdk android:minSdkVersion="$min_sdk" />
</manifest>
EOF
cat >"$root/proguard.txt" <<EOF
# libhlqvr binds D's native methods by name from JNI_OnLoad (FindClass, then
# RegisterNatives): keep the class and its natives under their names.
-keep class $package.D {
    native <methods>;
}
EOF
: >"$root/R.txt"
cp LICENSE "$root/LICENSE"
cp "$notices" "$root/THIRD-PARTY-NOTICES.txt"
for abi in "${abis[@]}"; do
  mkdir -p "$root/jni/$abi"
  cp "$lib_dir/$abi/libhlqvr.so" "$root/jni/$abi/libhlqvr.so"
done


mkdir -p "$out_dir"
out_abs=$(cd "$out_dir" && pwd)
aar=$out_abs/$artifact-$version.aar
zip_tree "$root" "$aar"

# The Maven repository: the archive, the POM, the artifact's metadata, and
# each file's sums as Maven writes them (the hex digest alone).
artifact_path=${group//.//}/$artifact
artifact_dir=$out_abs/maven/$artifact_path
rm -rf "$artifact_dir"
mkdir -p "$artifact_dir/$version"
cp "$aar" "$artifact_dir/$version/"
abi_list=$(printf '%s, ' "${abis[@]}")
cat >"$artifact_dir/$version/$artifact-$version.pom" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<project xmlns="http://maven.apache.org/POM/4.0.0"
    xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
    xsi:schemaLocation="http://maven.apache.org/POM/4.0.0 https://maven.apache.org/xsd/maven-4.0.0.xsd">
  <modelVersion>4.0.0</modelVersion>
  <groupId>$group</groupId>
  <artifactId>$artifact</artifactId>
  <version>$version</version>
  <packaging>aar</packaging>
  <name>$artifact</name>
  <description>Class $package.D for Android apps, from API level $min_sdk: seals texts into envelopes and opens them (AES-128-CBC, key and IV inside the envelope) through libhlqvr, whose builds for ${abi_list%, } the archive carries.</description>
  <licenses>
    <license>
      <name>Apache-2.0</name>
      <url>https://www.apache.org/licenses/LICENSE-2.0.txt</url>
      <distribution>repo</distribution>
    </license>
  </licenses>
</project>
EOF
maven_finish "$artifact_dir" "$group" "$artifact" "$version" "$out_abs/$artifact-$version-maven.zip" \
  "$work"
echo "$out_dir/$artifact-$version.aar"

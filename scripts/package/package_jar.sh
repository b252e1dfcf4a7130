#!/usr/bin/env bash
# Assembles the jar for server JVMs, with javac, javadoc and zip only:
#   OUT/hlqvr-<version>.jar          class D, its Loader (the jar's: it loads
#                                    the library the jar carries), and the
#                                    glibc libraries under
#                                    com/component/hlqvrutils/lib/native/linux-<arch>/
#   OUT/hlqvr-<version>-sources.jar  their sources
#   OUT/hlqvr-<version>-javadoc.jar  the public classes' API documentation
#   OUT/maven/                       the three and the POM as a Maven
#                                    repository:
#                                    com/component/hlqvrutils/hlqvr/<version>/,
#                                    with .md5, .sha1, .sha256 and .sha512 of
#                                    each file and maven-metadata.xml
#   OUT/hlqvr-<version>-maven.zip    that artifact's folder of the repository,
#                                    from its root (com/...), to unpack into one
# Class D is the app's D.java (java/src/main), compiled with the server's
# Loader.java (java/server/src/main) in place of the app's: D loads the
# library through Loader.load(), so the two share every declaration.
# Java 8 bytecode. The same inputs give the same bytes: fixed timestamps
# (SOURCE_DATE_EPOCH where it is set; javadoc writes none), order and modes.
#
# The libraries are the test builds' (glibc, stripped), LIB_DIR/x86_64 and
# LIB_DIR/arm64-v8a (default dist/lib, where the x86_64 and linux-arm64
# presets' tests install them).
#
# Usage: package_jar.sh [--lib-dir DIR] [--out-dir DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/jdk.sh
source scripts/package/maven.sh

group=com.component.hlqvrutils
artifact=hlqvr
module=com.component.hlqvrutils.lib
package_dir=com/component/hlqvrutils/lib
# The jar's platform folders and the ABI folders their libraries come from.
platforms=(linux-x86_64 linux-aarch64)
declare -A abi_of=([linux-x86_64]=x86_64 [linux-aarch64]=arm64-v8a)

lib_dir=dist/lib
out_dir=dist
while [ $# -gt 0 ]; do
  case "$1" in
    --lib-dir) lib_dir=$2; shift ;;
    --out-dir) out_dir=$2; shift ;;
    *) echo "usage: package_jar.sh [--lib-dir DIR] [--out-dir DIR]" >&2; exit 2 ;;
  esac
  shift
done
fail() { echo "package_jar.sh: $*" >&2; exit 1; }

version=$(cmake -P cmake/project-version.cmake)
jdk=$(jdk_home)/bin

for platform in "${platforms[@]}"; do
  abi=${abi_of[$platform]}
  lib=$lib_dir/$abi/libhlqvr.so
  preset=$(abi_get "$abi" linux_preset)
  [ -f "$lib" ] || fail "missing $lib (the $preset preset's tests install it: cmake --workflow --preset $preset)"
  bash scripts/check/check_library.sh "$lib" "$abi" >/dev/null
  grep -q 'NEEDED.*\[libc\.so\.6\]' <<<"$(readelf -d "$lib")" ||
    fail "$lib is not a glibc build: a server JVM could not load it"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/src/$package_dir
mkdir -p "$src" "$work/classes"

# D as the app declares it, with the server's Loader.
cp java/src/main/$package_dir/D.java java/server/src/main/$package_dir/Loader.java "$src/"

"$jdk/javac" --release 8 -Xlint:all,-options -Werror -encoding UTF-8 -d "$work/classes" \
  "$src/D.java" "$src/Loader.java"

# The API documentation of the public classes (D; Loader is the package's own).
"$jdk/javadoc" --release 8 -quiet -notimestamp -Xdoclint:all,-missing -Werror -encoding UTF-8 \
  -docencoding UTF-8 -charset UTF-8 -doctitle "hlqvr $version" -windowtitle "hlqvr $version" \
  -d "$work/javadoc" "$src/D.java" "$src/Loader.java" >/dev/null
[ -f "$work/javadoc/$package_dir/D.html" ] || fail "javadoc made no page for D"

# The jars' trees: the manifest first (JarInputStream reads it only there).
jar_root=$work/jar
sources_root=$work/sources
javadoc_root=$work/javadoc-jar
for root in "$jar_root" "$sources_root" "$javadoc_root"; do
  mkdir -p "$root/META-INF"
  cat >"$root/META-INF/MANIFEST.MF" <<EOF
Manifest-Version: 1.0
Automatic-Module-Name: $module
Implementation-Title: $artifact
Implementation-Version: $version
EOF
  cp LICENSE "$root/META-INF/LICENSE"
done
mkdir -p "$jar_root/$package_dir" "$sources_root/$package_dir"
cp "$work/classes/$package_dir"/*.class "$jar_root/$package_dir/"
cp "$src"/*.java "$sources_root/$package_dir/"
cp -R "$work/javadoc/." "$javadoc_root/"
for platform in "${platforms[@]}"; do
  mkdir -p "$jar_root/$package_dir/native/$platform"
  cp "$lib_dir/${abi_of[$platform]}/libhlqvr.so" "$jar_root/$package_dir/native/$platform/"
done


mkdir -p "$out_dir"
out_abs=$(cd "$out_dir" && pwd)
jar=$out_abs/$artifact-$version.jar
sources=$out_abs/$artifact-$version-sources.jar
javadoc=$out_abs/$artifact-$version-javadoc.jar
zip_tree "$jar_root" "$jar"
zip_tree "$sources_root" "$sources"
zip_tree "$javadoc_root" "$javadoc"

# The Maven repository: the jars, the POM, the artifact's metadata, and each
# file's sums as Maven writes them (the hex digest alone).
# The project's address and source repository are placeholders under the
# group's own domain.
project_url=https://hlqvrutils.component.com/hlqvr
artifact_path=${group//.//}/$artifact
artifact_dir=$out_abs/maven/$artifact_path
rm -rf "$artifact_dir"
mkdir -p "$artifact_dir/$version"
cp "$jar" "$sources" "$javadoc" "$artifact_dir/$version/"
cat >"$artifact_dir/$version/$artifact-$version.pom" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<project xmlns="http://maven.apache.org/POM/4.0.0"
    xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
    xsi:schemaLocation="http://maven.apache.org/POM/4.0.0 https://maven.apache.org/xsd/maven-4.0.0.xsd">
  <modelVersion>4.0.0</modelVersion>
  <groupId>$group</groupId>
  <artifactId>$artifact</artifactId>
  <version>$version</version>
  <packaging>jar</packaging>
  <name>hlqvr</name>
  <description>Class $module.D for server JVMs: seals texts into envelopes and opens them (AES-128-CBC, key and IV inside the envelope) through libhlqvr, whose Linux x86_64 and aarch64 builds the jar carries and loads by itself.</description>
  <url>$project_url</url>
  <licenses>
    <license>
      <name>Apache-2.0</name>
      <url>https://www.apache.org/licenses/LICENSE-2.0.txt</url>
      <distribution>repo</distribution>
    </license>
  </licenses>
  <developers>
    <developer>
      <id>hlqvr</id>
      <name>The hlqvr developers</name>
      <url>$project_url</url>
    </developer>
  </developers>
  <scm>
    <connection>scm:git:$project_url.git</connection>
    <developerConnection>scm:git:$project_url.git</developerConnection>
    <url>$project_url</url>
  </scm>
</project>
EOF
maven_finish "$artifact_dir" "$group" "$artifact" "$version" "$out_abs/$artifact-$version-maven.zip" \
  "$work"
echo "$out_dir/$artifact-$version.jar"

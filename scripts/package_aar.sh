#!/usr/bin/env bash
# Assembles the Android archive dist/hlqvr-<version>.aar with javac, jar and
# zip only:
#   AndroidManifest.xml   the package and its minSdkVersion
#   classes.jar           class D, compiled for Java 8 bytecode
#   jni/<abi>/libhlqvr.so for every ABI of cmake/abis.tsv
#   proguard.txt          the consumer rule that keeps D and its natives
#   R.txt                 empty: the archive has no resources
#   LICENSE               the project's license
# The same inputs give the same bytes: fixed timestamps, order and modes.
#
# The libraries come from an NDK build (see the README), one folder per ABI
# under LIB_DIR (default dist/lib). A library built against glibc, as the
# test builds on this machine are, would not load on a device, and is
# refused unless --structure-only asks for an archive to test the layout.
#
# Usage: package_aar.sh [--structure-only] [--lib-dir DIR] [--out FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jdk.sh

mapfile -t abis < <(abi_names)
min_sdk=21
package=com.component.hlqvrutils.lib
jdk=$(jdk_home)/bin
stamp=2023-03-15T00:00:00Z

structure_only=0
lib_dir=dist/lib
version=$(cmake -P cmake/project-version.cmake)
out=dist/hlqvr-$version.aar
while [ $# -gt 0 ]; do
  case "$1" in
    --structure-only) structure_only=1 ;;
    --lib-dir) lib_dir=$2; shift ;;
    --out) out=$2; shift ;;
    *) echo "usage: package_aar.sh [--structure-only] [--lib-dir DIR] [--out FILE]" >&2; exit 2 ;;
  esac
  shift
done
fail() { echo "package_aar.sh: $*" >&2; exit 1; }

for abi in "${abis[@]}"; do
  lib=$lib_dir/$abi/libhlqvr.so
  [ -f "$lib" ] || fail "missing $lib"
  bash scripts/check_library.sh "$lib" "$abi" >/dev/null
  if [ "$structure_only" -eq 0 ] &&
    { readelf -d "$lib" | grep -q 'NEEDED.*\[libc\.so\.6\]' ||
      readelf --dyn-syms -W "$lib" | grep -q '@GLIBC_'; }; then
    fail "$lib is a glibc build, not an Android one (build it with the NDK," \
      "or pass --structure-only for an archive that only tests the layout)"
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/aar
mkdir -p "$root" "$work/classes"

"$jdk/javac" --release 8 -Xlint:-options -d "$work/classes" \
  java/src/main/com/component/hlqvrutils/lib/D.java
"$jdk/jar" --create --date="$stamp" --no-manifest --file "$root/classes.jar" -C "$work/classes" .

cat >"$root/AndroidManifest.xml" <<EOF
<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android"
    package="$package">
    <uses-sdk android:minSdkVersion="$min_sdk" />
</manifest>
EOF
cat >"$root/proguard.txt" <<'EOF'
# libhlqvr binds D's native methods by name from JNI_OnLoad (RegisterNatives):
# keep the class and its natives under their names.
-keep class com.component.hlqvrutils.lib.D {
    native <methods>;
}
EOF
: >"$root/R.txt"
cp LICENSE "$root/LICENSE"
for abi in "${abis[@]}"; do
  mkdir -p "$root/jni/$abi"
  cp "$lib_dir/$abi/libhlqvr.so" "$root/jni/$abi/libhlqvr.so"
done

# Reproducible: one timestamp and mode for every entry, names in a fixed order,
# no extra fields (uid/gid, extended times).
find "$root" -type d -exec chmod 755 {} +
find "$root" -type f -exec chmod 644 {} +
find "$root" -exec touch -h -d "$stamp" {} +
mkdir -p "$(dirname "$out")"
out_abs=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
rm -f "$out_abs"
(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | TZ=UTC zip -q -X -D "$out_abs" -@)
echo "$out"
